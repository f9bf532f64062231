// Starts programs the way the vrin tests need and a test cannot set up through a captured
// run:
//
//   vrin_launcher together COUNT OUT_DIR PROGRAM [ARG...]
//     Starts COUNT copies of PROGRAM, each with its own standard input holding what the
//     launcher read on its standard input, standard output in OUT_DIR/out.<i> and standard
//     error in OUT_DIR/err.<i>. Once every copy has taken its input and waits for the end
//     of it, the launcher closes the writing ends one right after another, so all copies go
//     on at the same instant. Prints "exit <status>" or "signal <number>" per copy, in order.
//
//   vrin_launcher stdout TARGET PROGRAM [ARG...]
//     Runs PROGRAM with standard output on TARGET: a path opened for writing, or
//     "closed-pipe", a pipe whose reading end is already closed. Standard input and error
//     are the launcher's. Exits with PROGRAM's status (128 + the signal when killed).
//
// Anything the launcher cannot do ends it with status 120 and a line on standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/fd.hpp"

extern "C" char** environ;

namespace {

[[noreturn]] void die(std::string_view what) {
  static_cast<void>(io::write_all(STDERR_FILENO, "vrin_launcher: " + std::string(what) + "\n"));
  std::_Exit(120);
}

// Spawns argv[0] with the standard descriptors taken from `in`, `out` and `err` (-1: keep
// the launcher's own).
pid_t start(char** argv, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int sources[] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0) posix_spawn_file_actions_adddup2(&actions, sources[target], target);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die(std::string("cannot start ") + argv[0]);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid failed");
  }
  return status;
}

io::UniqueFd open_output(const std::string& path) {
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) die("cannot open " + path);
  return fd;
}

// Returns once every child has read all of its input, so each one waits in a read for the
// end of it; or after five seconds, so a child that never reads cannot stall the launcher.
void wait_until_drained(const std::vector<io::UniqueFd>& gates) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const io::UniqueFd& gate : gates) {
    int unread = 0;
    while (::ioctl(gate.get(), FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

int together(int count, const std::string& out_dir, char** argv) {
  io::Result<std::string> input = io::read_all(STDIN_FILENO);
  if (!input) die("cannot read standard input");
  std::vector<io::UniqueFd> gates;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) die("pipe2 failed");
    io::UniqueFd read_end(ends[0]);
    io::UniqueFd write_end(ends[1]);
    // The input fits in the pipe, so this never waits for the child.
    if (io::write_all(write_end.get(), *input)) die("cannot fill an input pipe");
    const io::UniqueFd out = open_output(out_dir + "/out." + std::to_string(i));
    const io::UniqueFd err = open_output(out_dir + "/err." + std::to_string(i));
    children.push_back(start(argv, read_end.get(), out.get(), err.get()));
    gates.push_back(std::move(write_end));
  }
  wait_until_drained(gates);
  // The release: each child sees end of input as its gate closes. The gates are the only
  // descriptors above the standard ones, so one call closes them all, without the launcher
  // being scheduled out between two of them for a child it just woke.
  int highest = STDERR_FILENO;
  for (io::UniqueFd& gate : gates) highest = std::max(highest, gate.release());
  if (::close_range(STDERR_FILENO + 1, static_cast<unsigned>(highest), 0) != 0) {
    for (int fd = STDERR_FILENO + 1; fd <= highest; ++fd) ::close(fd);
  }

  std::string report;
  for (const pid_t child : children) {
    const int status = wait_for(child);
    report += WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    report += '\n';
  }
  if (io::write_all(STDOUT_FILENO, report)) die("cannot write the report");
  return 0;
}

int with_stdout(const std::string& target, char** argv) {
  io::UniqueFd out;
  if (target == "closed-pipe") {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) die("pipe2 failed");
    ::close(ends[0]);
    out.reset(ends[1]);
  } else {
    out.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out) die("cannot open " + target);
  }
  const int status = wait_for(start(argv, -1, out.get(), -1));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "together" && argc > 4) return together(std::atoi(argv[2]), argv[3], argv + 4);
  if (mode == "stdout" && argc > 3) return with_stdout(argv[2], argv + 3);
  die("usage: vrin_launcher together COUNT OUT_DIR PROGRAM [ARG...] | stdout TARGET PROGRAM [ARG...]");
}
