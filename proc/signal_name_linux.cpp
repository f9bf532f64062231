/*
 * Names a signal through glibc's sigabbrev_np, which gives "INT" for SIGINT and null for unknown
 * numbers.
 */
#include <string.h>

#include <string>

#include "proc/wait_status.hpp"

namespace proc {

std::string signal_name(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

}  // namespace proc
