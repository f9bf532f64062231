// A vrin that misbehaves on request, for the tests of the limits of a run. Without a fault,
// or for a run the fault does not apply to, it becomes the bundled vrin (exec, same
// arguments, same descriptors).
//
//   MISBEHAVING_REAL_VRIN  the bundled vrin
//   MISBEHAVING_FAULT      what goes wrong (below); unset or empty: nothing
//   MISBEHAVING_ON         when set, the fault applies only to a run whose arguments, joined
//                          by single spaces, are exactly this text ("version-remind 1.10.9")
//   MISBEHAVING_GROUPS     a file that gets the process group id of every run, one a line
//
// Faults:
//   hang                   never exits
//   orphan                 starts a process that keeps standard output and standard error
//                          open for good, then exits 0
//   slow MS                sleeps MS milliseconds, then becomes the bundled vrin
//   write OUT ERR END [OB EB]
//                          writes OUT bytes "o" to standard output and ERR bytes "e" to
//                          standard error, a MiB at a time and output first, then exits
//                          with status END, or never exits when END is "hang"; OB and EB,
//                          when given, are the bytes to write instead, in hexadecimal
//                          ("ff": a byte that is never valid UTF-8)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(90);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

void record_group() {
  const char* path = std::getenv("MISBEHAVING_GROUPS");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::_Exit(93);
  write_all(fd, std::to_string(::getpgrp()) + "\n");
  ::close(fd);
}

bool fault_applies(int argc, char** argv) {
  const char* on = std::getenv("MISBEHAVING_ON");
  if (on == nullptr) return true;
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
  return joined == on;
}

void write_streams(std::size_t out, std::size_t err, char out_byte, char err_byte) {
  const std::size_t chunk = 1024 * 1024;
  const std::string o(chunk, out_byte);
  const std::string e(chunk, err_byte);
  while (out > 0 || err > 0) {
    const std::size_t to_out = std::min(out, chunk);
    const std::size_t to_err = std::min(err, chunk);
    write_all(STDOUT_FILENO, std::string_view(o).substr(0, to_out));
    write_all(STDERR_FILENO, std::string_view(e).substr(0, to_err));
    out -= to_out;
    err -= to_err;
  }
}

}  // namespace

int main(int argc, char** argv) {
  record_group();
  const char* fault_text = std::getenv("MISBEHAVING_FAULT");
  std::istringstream fault(fault_applies(argc, argv) && fault_text != nullptr ? fault_text : "");
  std::string kind;
  fault >> kind;
  if (kind == "hang") hang();
  if (kind == "orphan") {
    if (::fork() == 0) hang();
    return 0;
  }
  if (kind == "slow") {
    long ms = 0;
    fault >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  if (kind == "write") {
    std::size_t out = 0;
    std::size_t err = 0;
    std::string end;
    fault >> out >> err >> end;
    unsigned out_byte = 0;
    unsigned err_byte = 0;
    if (!(fault >> std::hex >> out_byte >> err_byte)) {
      out_byte = 'o';
      err_byte = 'e';
    }
    write_streams(out, err, static_cast<char>(out_byte), static_cast<char>(err_byte));
    if (end == "hang") hang();
    return std::atoi(end.c_str());
  }
  const char* real = std::getenv("MISBEHAVING_REAL_VRIN");
  if (real == nullptr) return 94;
  argv[0] = const_cast<char*>(real);
  ::execv(real, argv);
  return 95;
}
