#pragma once
// How a run's child ended, read from the status the process layer reports (RawRun::wait_status).
#include <cstdint>
#include <string>

namespace proc {

struct ChildEnd {
  bool exited = true;          // false: a signal ended it (never on Windows)
  std::uint32_t exit_code = 0;  // when exited: 0 to 255 on POSIX systems, 32 bits on Windows
  int signal = 0;              // when not exited; 0 when the status names none
};

ChildEnd child_end(int wait_status);

// "SIGSEGV", or "signal N" for a number the system does not name.
std::string signal_name(int signal);

}  // namespace proc
