// A small child for the process tests. The first argument picks what it does; any other
// first argument (or none) prints its arguments and environment, so that command building
// can be checked from the outside. On Windows it has the modes that need no POSIX call, and
// "leave" and "exit-leaving group" made with its calls.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "io/fd.hpp"

#ifndef _WIN32
extern "C" char** environ;  // the C runtime of Windows declares its own
#endif

namespace {

// Any failure to write or read ends the child with its own code, so the test sees it.
void write_all(int fd, std::string_view bytes) {
  if (io::write_all(fd, bytes)) std::exit(90);
}

std::string read_all_input() {
  io::Result<std::string> in = io::read_all(STDIN_FILENO);
  if (!in.ok()) std::exit(91);
  return std::move(in).value();
}

#ifdef _WIN32
// Starts a copy of this program that hangs: holding this one's standard handles (it inherits
// them), or none of them. Its process id, or 0 when it could not start.
DWORD leave_a_hanging_copy(bool holding_the_outputs) {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 0;
  std::wstring line = L"\"" + std::wstring(self, length) + L"\" hang";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!holding_the_outputs) startup.dwFlags = STARTF_USESTDHANDLES;  // none of the three
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, holding_the_outputs ? TRUE : FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return 0;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as they are, as on every other system: no CR before a line feed.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::_setmode(fd, _O_BINARY);
#endif
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "flood-stderr") {
    // Far more than a pipe holds, all on standard error before anything on standard output.
    const std::string chunk(std::strtoul(argv[2], nullptr, 10), 'e');
    write_all(STDERR_FILENO, chunk);
    write_all(STDOUT_FILENO, "done\n");
    return 0;
  }
  if (mode == "ignore-input") {
    write_all(STDOUT_FILENO, "bye\n");
    return 0;
  }
  if (mode == "close-input") {
    ::close(STDIN_FILENO);
    write_all(STDOUT_FILENO, "closed\n");
    return 0;
  }
  if (mode == "echo-input") {
    // Reads to end of file, so it only finishes when its input is closed.
    const std::string in = read_all_input();
    write_all(STDOUT_FILENO, in);
    write_all(STDERR_FILENO, std::to_string(in.size()) + " bytes\n");
    return 0;
  }
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "hang") {
#ifdef _WIN32
    for (;;) ::Sleep(INFINITE);
#else
    for (;;) ::pause();
#endif
  }
#ifdef _WIN32
  // The two modes that leave a process behind, "leave" and "exit-leaving group" (as below),
  // with a copy of this program that hangs, in the Job Object of this one.
  if (mode == "leave" || (mode == "exit-leaving" && argc > 3 && std::string_view(argv[2]) == "group")) {
    const bool holding = mode == "exit-leaving";
    const DWORD left = leave_a_hanging_copy(holding);
    if (left == 0) return 93;
    if (!holding) {
      write_all(STDOUT_FILENO, std::to_string(left) + "\n");
      return 0;
    }
    const int fd = ::_open(argv[3], _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, 0600);
    write_all(fd, std::to_string(left));
    ::_close(fd);
    write_all(STDOUT_FILENO, std::string(100 * 1024, 'c') + "end\n");
    return 0;
  }
#else  // fork, sessions, process groups and signals
  if (mode == "exit-leaving") {
    // exit-leaving HOW PIDFILE: leaves a process that holds both outputs open for good (HOW:
    // "group", in this process's group; "session", in a session of its own; "session-writing",
    // the same, writing to standard output without end once this process is gone), writes
    // its pid to PIDFILE, then 100 KiB of "c" and "end\n" to standard output, and exits.
    const std::string_view how = argv[2];
    const pid_t parent = ::getpid();
    int detached[2];
    if (::pipe(detached) != 0) return 93;
    const pid_t left = ::fork();
    if (left == 0) {
      if (how != "group") ::setsid();
      ::close(detached[0]);
      ::close(detached[1]);  // tells the parent it may go
      if (how == "session-writing") {
        while (::getppid() == parent) ::usleep(1000);
        const std::string flood(4096, 'x');
        for (;;) (void)::write(STDOUT_FILENO, flood.data(), flood.size());
      }
      for (;;) ::pause();
    }
    ::close(detached[1]);
    char none = 0;
    while (::read(detached[0], &none, 1) < 0) {
    }
    const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    write_all(fd, std::to_string(left));
    ::close(fd);
    write_all(STDOUT_FILENO, std::string(100 * 1024, 'c') + "end\n");
    return 0;
  }
  if (mode == "leave") {
    // Exits at once, leaving a process that has let go of every pipe; prints its pid.
    const pid_t left = ::fork();
    if (left == 0) {
      for (int fd = 0; fd <= 2; ++fd) ::close(fd);
      for (;;) ::pause();
    }
    write_all(STDOUT_FILENO, std::to_string(left) + "\n");
    return 0;
  }
  if (mode == "group") {
    write_all(STDOUT_FILENO, ::getpgrp() == ::getpid() ? "leads its group\n" : "in the parent's group\n");
    return 0;
  }
  if (mode == "kill-self") {
    std::signal(std::atoi(argv[2]), SIG_DFL);
    std::raise(std::atoi(argv[2]));
    return 92;
  }
  if (mode == "disposition") {
    // One line per signal number given: "N default", "N ignored" or "N handled".
    std::string out;
    for (int i = 2; i < argc; ++i) {
      struct sigaction current {};
      sigaction(std::atoi(argv[i]), nullptr, &current);
      out += std::string(argv[i]) + (current.sa_handler == SIG_DFL   ? " default\n"
                                     : current.sa_handler == SIG_IGN ? " ignored\n"
                                                                     : " handled\n");
    }
    write_all(STDOUT_FILENO, out);
    return 0;
  }
  if (mode == "signal-state") {
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    bool any_blocked = false;
    for (int sig = 1; sig < 32; ++sig) any_blocked = any_blocked || sigismember(&mask, sig) == 1;
    write_all(STDOUT_FILENO, current.sa_handler == SIG_DFL ? "SIGPIPE default\n" : "SIGPIPE not default\n");
    write_all(STDOUT_FILENO, any_blocked ? "mask not empty\n" : "mask empty\n");
    return 0;
  }
#endif
  std::string out;
  for (int i = 0; i < argc; ++i) out += std::string("arg=") + argv[i] + "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) out += std::string("env=") + *entry + "\n";
  write_all(STDOUT_FILENO, out);
  return 0;
}
