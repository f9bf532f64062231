// A vrin that misbehaves on request, for every test that must show how the suite meets a
// faulty program. Without a fault it becomes the bundled vrin: exec, same arguments, same
// descriptors (only standard input differs when FAKE_VRIN_LOG has read it: the same bytes,
// from an unnamed file).
//
// Choice of the misbehaviour:
//   FAKE_VRIN_FAULT     what goes wrong (faults below); unset or empty: nothing
//   FAKE_VRIN_LEAVE     processes left behind (below); unset or empty: none
//   FAKE_VRIN_WHEN      when set, the run misbehaves only if the Sentinel
//                       ($ZOR_HOME/last-seen-version.json, trailing line feeds dropped, absent
//                       counting as empty) held exactly this text before the run
//   FAKE_VRIN_ON        when set, the run misbehaves only if its arguments, joined by single
//                       spaces, are exactly this text ("version-remind 1.10.9")
//   A run that does not misbehave neither leaves nor commits its fault: it becomes the bundled
//   vrin. Its records (below) are made all the same.
//
// Values the faults use:
//   FAKE_VRIN_REAL      the bundled vrin (default: the one built beside this program)
//   FAKE_VRIN_STDOUT, FAKE_VRIN_STDERR, FAKE_VRIN_SENTINEL   the bytes that "exit N" leaves
//   FAKE_VRIN_DELAY     seconds (a decimal) that the first run of "fail-first" waits
//   FAKE_VRIN_AWAIT_GO  when set, the first run of "fail-first" waits for FAKE_VRIN_MARKS/go
//   FAKE_VRIN_LEAVE_SECONDS   how long each left-over lives (default 60)
//
// Records, made by every run once its left-overs are started, before anything else:
//   FAKE_VRIN_MARKS     a directory that gets "ready.<pid>": "<pid> <process group>", then
//                       which of SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM and SIGXFSZ the run
//                       inherited blocked and ignored, as "blocked: N" and "ignored: N" (N the
//                       sum of 1 << (signal - 1), 0 when none); it appears whole (written
//                       aside, then renamed)
//   FAKE_VRIN_GROUPS    a file that gets the process group id of every run, one a line
//   FAKE_VRIN_LOG       a file that gets one line per run: the arguments joined by spaces, then,
//                       each after a "|", ZOR_OVERRIDE_PKG_VERSION, VRIN_ECHO_COMMUNE, ZOR_HOME,
//                       REZAZU_PLUGIN_ROOT ("-" for an absent variable) and the standard input
//                       less its trailing line feeds; the input is read whole and handed on
//   FAKE_VRIN_RECORD    a directory that gets one file per run, "run.N" (N the lowest free
//                       number from 1): all the run was given and found, each item on a line
//                       of its own as a label, a space, the length of its bytes in decimal,
//                       ":" and the bytes, so any byte survives:
//                         arg N:BYTES      each argument, argv[0] first
//                         env N:BYTES      each NAME=value of the environment, in its order
//                         cwd N:BYTES      the working directory
//                         stdin N:BYTES    the standard input (read whole, handed on)
//                       then everything under $HOME ("home -" when it is unset), parents
//                       before children, names in byte order, the home itself as ".":
//                         dir MODE N:PATH, file MODE N:PATH N:CONTENT, link N:PATH N:TARGET,
//                         other N:PATH     (MODE: the permission bits, four octal digits)
//
// Faults:
//   exit N           writes FAKE_VRIN_STDOUT and FAKE_VRIN_STDERR, replaces the Sentinel with
//                    FAKE_VRIN_SENTINEL when that is set (else leaves it alone), exits with N
//   kill             dies by SIGKILL without an exit code
//   hang             never exits
//   hang-in-suite-group   moves itself into the process group of its parent (the suite's),
//                    then never exits
//   hang-in-new-group     moves itself into a new process group (a child of its own leads it,
//                    quiet, for as long as a left-over lives), then never exits
//   orphan           starts a process that keeps standard output and standard error open for
//                    good, then exits 0
//   slow MS          sleeps MS milliseconds, then becomes the bundled vrin
//   echo-sentinel    writes the Sentinel to standard output, then becomes the bundled vrin
//   delete-sentinel  runs the bundled vrin, deletes the Sentinel, exits with vrin's status
//   more-done DIR    runs the bundled vrin, creates $ZOR_HOME/vrinery/DIR/.more-done, exits
//                    with vrin's status
//   cwd-write NAME   runs the bundled vrin, appends a line to NAME in its working directory
//                    (creating it), exits with vrin's status
//   flood            4 MiB of "e" on standard error, then 4 MiB of "o" on standard output,
//                    exits 0
//   nest             100000 opening square brackets on standard output, exits 0
//   write OUT ERR END [OB EB]
//                    writes OUT bytes "o" to standard output and ERR bytes "e" to standard
//                    error, a MiB at a time and output first, then exits with status END, or
//                    never exits when END is "hang"; OB and EB, when given, are the bytes to
//                    write instead, in hexadecimal ("ff": a byte that is never valid UTF-8)
//   fail-first       the first run of all that share FAKE_VRIN_MARKS exits 1 (after
//                    FAKE_VRIN_DELAY, or once FAKE_VRIN_MARKS/go exists with FAKE_VRIN_AWAIT_GO);
//                    every other run leaves a child in its group that holds its outputs (as
//                    FAKE_VRIN_LEAVE="group hold" does) and hangs
//   random           each run picks at random: exit 0; exit 1; hang as a later run of
//                    "fail-first" does; or that, after starting a grandchild that stays in the
//                    group, orphaned, with its outputs on /dev/null
// A fault this list does not know ends the run with status 97 and a line on standard error.
//
// Left-overs: FAKE_VRIN_LEAVE="HOW OUTPUTS [count N] [after MS] [stubborn]". The fake starts
// them before it writes anything, waits until each has taken its place (unless "after" is
// given), then goes on with its fault, or becomes the bundled vrin.
//   HOW       group        a child that stays in the run's process group
//             new-group    a child that calls setpgid(0, 0)
//             setsid       a child that calls setsid()
//             double-fork  a child that calls setsid() and forks again, then exits at once,
//                          so the grandchild, the left-over, is orphaned
//             fork-loop    a child that calls setsid(), then forks as fast as it can, each
//                          child in a session of its own and forking in turn (each lives as
//                          long as it can); use it only under a process limit (ulimit -u)
//   OUTPUTS   hold         the left-over keeps the run's standard output and error open
//             stdout       it keeps standard output open, and points standard error at /dev/null
//             stderr       the other way round
//             flood        it keeps both open and, 20 ms after the fake has exited, writes a
//                          line to standard output again and again
//             quiet        it points them at /dev/null
//   count N   N left-overs (default 1)
//   after MS  each first stays in the run's group for MS milliseconds, then detaches as HOW
//             says
//   stubborn  each ignores SIGTERM, SIGHUP and SIGINT
// A left-over reads /dev/null as its standard input, keeps the environment it inherited (a
// marker variable finds it in /proc/PID/environ), lives FAKE_VRIN_LEAVE_SECONDS, then exits 0.
// A malformed FAKE_VRIN_LEAVE ends the run with status 97 and a line on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" char** environ;

namespace {

// Exit statuses of the fake's own failures, apart from any that vrin uses.
constexpr int WRITE_FAILED = 90;
constexpr int RECORD_FAILED = 93;
constexpr int EXEC_FAILED = 95;
constexpr int BAD_REQUEST = 97;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(WRITE_FAILED);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void refuse(std::string_view what) {
  write_all(STDERR_FILENO, "fake vrin: " + std::string(what) + "\n");
  std::_Exit(BAD_REQUEST);
}

std::string read_fd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes = read_fd(fd);
  ::close(fd);
  return bytes;
}

void write_file(const std::string& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) std::_Exit(RECORD_FAILED);
  write_all(fd, bytes);
  ::close(fd);
}

void sleep_ms(long ms) {
  timespec left{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

std::string sentinel_path() { return env("ZOR_HOME").value_or("") + "/last-seen-version.json"; }

// ---- Becoming the bundled vrin ----------------------------------------------------------

// The standard input read for the log, handed on to vrin; absent when it was not read.
std::optional<std::string> payload;

// Puts the payload back as standard input: an unnamed file holds any size without a writer.
void restore_payload() {
  if (!payload) return;
  const int fd = ::memfd_create("payload", MFD_CLOEXEC);
  if (fd < 0) std::_Exit(EXEC_FAILED);
  write_all(fd, *payload);
  if (::lseek(fd, 0, SEEK_SET) != 0 || ::dup2(fd, STDIN_FILENO) < 0) std::_Exit(EXEC_FAILED);
  ::close(fd);
}

[[noreturn]] void become_vrin(char** argv) {
  const std::string real = env("FAKE_VRIN_REAL").value_or(FAKE_VRIN_BUNDLED);
  restore_payload();
  argv[0] = const_cast<char*>(real.c_str());
  ::execv(real.c_str(), argv);
  std::_Exit(EXEC_FAILED);
}

// Runs the bundled vrin as a child; its exit status, or 128 + the signal that ended it.
int run_vrin(char** argv) {
  const pid_t child = ::fork();
  if (child < 0) std::_Exit(EXEC_FAILED);
  if (child == 0) become_vrin(argv);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(EXEC_FAILED);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- Left-overs -------------------------------------------------------------------------

enum class How { group, new_group, setsid, double_fork, fork_loop };
enum class Outputs { hold, stdout_only, stderr_only, flood, quiet };

struct LeaveSpec {
  How how = How::group;
  Outputs outputs = Outputs::hold;
  int count = 1;
  std::optional<long> after_ms = std::nullopt;
  bool stubborn = false;
};

How parse_how(const std::string& word) {
  if (word == "group") return How::group;
  if (word == "new-group") return How::new_group;
  if (word == "setsid") return How::setsid;
  if (word == "double-fork") return How::double_fork;
  if (word == "fork-loop") return How::fork_loop;
  refuse("FAKE_VRIN_LEAVE: unknown way to leave: " + word);
}

std::optional<Outputs> parse_outputs(const std::string& word) {
  if (word == "hold") return Outputs::hold;
  if (word == "stdout") return Outputs::stdout_only;
  if (word == "stderr") return Outputs::stderr_only;
  if (word == "flood") return Outputs::flood;
  if (word == "quiet") return Outputs::quiet;
  return std::nullopt;
}

LeaveSpec parse_leave(const std::string& text) {
  std::istringstream in(text);
  std::string how;
  std::string outputs;
  in >> how >> outputs;
  const std::optional<Outputs> held = parse_outputs(outputs);
  if (!held) refuse("FAKE_VRIN_LEAVE: outputs must be hold, stdout, stderr, flood or quiet: " + text);
  LeaveSpec spec{.how = parse_how(how), .outputs = *held};
  for (std::string word; in >> word;) {
    long value = 0;
    if (word == "stubborn") {
      spec.stubborn = true;
    } else if ((word == "count" || word == "after") && in >> value && value >= 0) {
      if (word == "count") spec.count = static_cast<int>(value);
      if (word == "after") spec.after_ms = value;
    } else {
      refuse("FAKE_VRIN_LEAVE: cannot read: " + text);
    }
  }
  return spec;
}

// Sleeps until `seconds` after `start`, then ends the process.
[[noreturn]] void live_until(const timespec& start, long seconds) {
  const timespec end{.tv_sec = start.tv_sec + seconds, .tv_nsec = start.tv_nsec};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != 0) {
  }
  std::_Exit(0);
}

void detach(How how) {
  if (how == How::new_group) ::setpgid(0, 0);
  if (how == How::setsid || how == How::double_fork || how == How::fork_loop) ::setsid();
  if (how != How::double_fork) return;
  const pid_t grandchild = ::fork();
  if (grandchild != 0) std::_Exit(grandchild < 0 ? 1 : 0);
}

// Forks for ever, each child in a session of its own doing the same; a fork the process limit
// refuses is tried again a moment later.
[[noreturn]] void fork_loop() {
  for (;;) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
    } else if (child < 0) {
      sleep_ms(1);
    }
  }
}

// Once the process that started this one has exited (this one then has another parent),
// and a moment later, writes a line to standard output for as long as it lives. The moment
// is the suite's to see the exit before the first line: what is in the pipes when it does
// counts as the exited process's own.
[[noreturn]] void flood_once_orphaned(pid_t starter) {
  while (::getppid() == starter) sleep_ms(1);
  sleep_ms(20);
  const std::string line = "a line from a left-over, written after vrin exited\n";
  for (;;) write_all(STDOUT_FILENO, line);
}

// The life of one left-over, in a child of the fake. `ready` is the write end of a pipe the
// fake reads to its end: every left-over closes its copy once it has taken its place.
[[noreturn]] void leftover(const LeaveSpec& spec, int ready, const timespec& start, long seconds) {
  const pid_t starter = ::getppid();
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  if (spec.outputs == Outputs::quiet || spec.outputs == Outputs::stderr_only) ::dup2(null, STDOUT_FILENO);
  if (spec.outputs == Outputs::quiet || spec.outputs == Outputs::stdout_only) ::dup2(null, STDERR_FILENO);
  if (null > STDERR_FILENO) ::close(null);
  if (spec.stubborn) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_IGN);
  }
  if (spec.after_ms) {
    ::close(ready);
    sleep_ms(*spec.after_ms);
    detach(spec.how);
  } else {
    detach(spec.how);
    ::close(ready);
  }
  if (spec.how == How::fork_loop) fork_loop();
  if (spec.outputs == Outputs::flood) flood_once_orphaned(starter);
  live_until(start, seconds);
}

void leave(const std::string& text) {
  const LeaveSpec spec = parse_leave(text);
  const long seconds = std::strtol(env("FAKE_VRIN_LEAVE_SECONDS").value_or("60").c_str(), nullptr, 10);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) std::_Exit(RECORD_FAILED);
  std::vector<pid_t> children;
  for (int i = 0; i < spec.count; ++i) {
    const pid_t child = ::fork();
    if (child < 0) std::_Exit(RECORD_FAILED);
    if (child == 0) {
      ::close(ready[0]);
      leftover(spec, ready[1], start, seconds);
    }
    children.push_back(child);
  }
  ::close(ready[1]);
  read_fd(ready[0]);
  ::close(ready[0]);
  // Without a delay the middle processes of a double fork have exited by now: reaping them
  // leaves every grandchild orphaned before the fake goes on.
  if (spec.how == How::double_fork && !spec.after_ms) {
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  }
}

// A child in the run's group that holds its outputs, for as long as a left-over lives.
[[noreturn]] void hang_holding() {
  leave("group hold");
  hang();
}

// ---- Records ----------------------------------------------------------------------------

struct Inherited {
  unsigned blocked = 0;
  unsigned ignored = 0;
};

// Which of the signals that end a run this process was given blocked or ignored.
Inherited inherited_signals() {
  Inherited found;
  sigset_t mask;
  sigemptyset(&mask);
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ}) {
    const unsigned bit = 1u << (sig - 1);
    struct sigaction action {};
    ::sigaction(sig, nullptr, &action);
    if (sigismember(&mask, sig) == 1) found.blocked |= bit;
    if (action.sa_handler == SIG_IGN) found.ignored |= bit;
  }
  return found;
}

void mark_ready(const std::string& marks, const Inherited& inherited) {
  const std::string pid = std::to_string(::getpid());
  const std::string aside = marks + "/.ready." + pid;
  write_file(aside,
             pid + " " + std::to_string(::getpgrp()) + "\nblocked: " + std::to_string(inherited.blocked) +
                 "\nignored: " + std::to_string(inherited.ignored) + "\n",
             O_TRUNC);
  if (::rename(aside.c_str(), (marks + "/ready." + pid).c_str()) != 0) std::_Exit(RECORD_FAILED);
}

std::string joined_arguments(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
  return joined;
}

void log_run(const std::string& log, const std::string& arguments) {
  if (!payload) payload = read_fd(STDIN_FILENO);
  std::string line = arguments;
  for (const char* name : {"ZOR_OVERRIDE_PKG_VERSION", "VRIN_ECHO_COMMUNE", "ZOR_HOME", "REZAZU_PLUGIN_ROOT"}) {
    line += "|" + env(name).value_or("-");
  }
  std::string_view input = *payload;
  while (input.ends_with('\n')) input.remove_suffix(1);
  line += "|" + std::string(input) + "\n";
  write_file(log, line, O_APPEND);
}

// "N:BYTES" and "LABEL N:BYTES", the forms of the items of a FAKE_VRIN_RECORD file.
std::string sized(std::string_view bytes) { return std::to_string(bytes.size()) + ":" + std::string(bytes); }
std::string item(std::string_view label, std::string_view bytes) { return std::string(label) + " " + sized(bytes); }

std::string mode_digits(mode_t mode) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  return digits;
}

// The entries under `dir` (at `relative`), as FAKE_VRIN_RECORD lists them; no link followed.
void record_tree(const std::string& dir, const std::string& relative, std::string& out) {
  std::vector<std::string> names;
  if (DIR* stream = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const std::string shown = relative == "." ? name : relative + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      out += "dir " + mode_digits(info.st_mode) + " " + sized(shown) + "\n";
      record_tree(path, shown, out);
    } else if (S_ISREG(info.st_mode)) {
      out += "file " + mode_digits(info.st_mode) + " " + sized(shown) + " " +
             sized(read_file(path).value_or("")) + "\n";
    } else if (S_ISLNK(info.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
      target.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
      out += "link " + sized(shown) + " " + sized(target) + "\n";
    } else {
      out += item("other", shown) + "\n";
    }
  }
}

void record_run(const std::string& dir, int argc, char** argv) {
  if (!payload) payload = read_fd(STDIN_FILENO);
  std::string out;
  for (int i = 0; i < argc; ++i) out += item("arg", argv[i]) + "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) out += item("env", *entry) + "\n";
  char* cwd = ::getcwd(nullptr, 0);
  out += item("cwd", cwd != nullptr ? cwd : "") + "\n";
  std::free(cwd);
  out += item("stdin", *payload) + "\n";
  if (const auto home = env("HOME")) {
    struct stat info {};
    if (::lstat(home->c_str(), &info) == 0) out += "dir " + mode_digits(info.st_mode) + " 1:.\n";
    record_tree(*home, ".", out);
  } else {
    out += "home -\n";
  }
  for (int n = 1;; ++n) {
    const std::string path = dir + "/run." + std::to_string(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) std::_Exit(RECORD_FAILED);
    write_all(fd, out);
    ::close(fd);
    return;
  }
}

void record(const std::string& arguments, const Inherited& inherited, int argc, char** argv) {
  if (const auto marks = env("FAKE_VRIN_MARKS")) mark_ready(*marks, inherited);
  if (const auto groups = env("FAKE_VRIN_GROUPS")) write_file(*groups, std::to_string(::getpgrp()) + "\n", O_APPEND);
  if (const auto log = env("FAKE_VRIN_LOG")) log_run(*log, arguments);
  if (const auto dir = env("FAKE_VRIN_RECORD")) record_run(*dir, argc, argv);
}

bool misbehaves(const std::string& arguments) {
  if (const auto on = env("FAKE_VRIN_ON"); on && *on != arguments) return false;
  if (const auto when = env("FAKE_VRIN_WHEN")) {
    std::string held = read_file(sentinel_path()).value_or("");
    while (held.ends_with('\n')) held.pop_back();
    if (held != *when) return false;
  }
  return true;
}

// ---- Faults -----------------------------------------------------------------------------

[[noreturn]] void exit_with(const std::string& code) {
  write_all(STDOUT_FILENO, env("FAKE_VRIN_STDOUT").value_or(""));
  write_all(STDERR_FILENO, env("FAKE_VRIN_STDERR").value_or(""));
  if (const auto sentinel = env("FAKE_VRIN_SENTINEL")) write_file(sentinel_path(), *sentinel, O_TRUNC);
  std::exit(std::atoi(code.c_str()));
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

[[noreturn]] void write_then_end(std::istringstream& fault) {
  std::size_t out = 0;
  std::size_t err = 0;
  std::string end;
  fault >> out >> err >> end;
  unsigned out_byte = 'o';
  unsigned err_byte = 'e';
  if (!(fault >> std::hex >> out_byte >> err_byte)) {
    out_byte = 'o';
    err_byte = 'e';
  }
  write_streams(out, err, static_cast<char>(out_byte), static_cast<char>(err_byte));
  if (end == "hang") hang();
  std::exit(std::atoi(end.c_str()));
}

[[noreturn]] void fail_first() {
  const std::string marks = env("FAKE_VRIN_MARKS").value_or(".");
  if (::mkdir((marks + "/first").c_str(), 0755) != 0) hang_holding();
  if (const auto delay = env("FAKE_VRIN_DELAY")) sleep_ms(std::lround(std::strtod(delay->c_str(), nullptr) * 1000));
  if (env("FAKE_VRIN_AWAIT_GO")) {
    while (::access((marks + "/go").c_str(), F_OK) != 0) sleep_ms(10);
  }
  std::exit(1);
}

// A grandchild in the run's group, orphaned at once, with its outputs on /dev/null.
void orphan_in_group() {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
      hang();
    }
    std::_Exit(0);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
}

[[noreturn]] void pick_at_random() {
  unsigned char byte = 0;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, &byte, 1) != 1) std::_Exit(RECORD_FAILED);
  ::close(fd);
  switch (byte % 4) {
    case 0: std::exit(0);
    case 1: std::exit(1);
    case 2: hang_holding();
    default:
      orphan_in_group();
      hang_holding();
  }
}

[[noreturn]] void commit(const std::string& text, char** argv) {
  std::istringstream fault(text);
  std::string kind;
  fault >> kind;
  if (kind.empty()) become_vrin(argv);
  if (kind == "exit") {
    std::string code;
    fault >> code;
    exit_with(code);
  }
  if (kind == "kill") ::raise(SIGKILL);
  if (kind == "hang") hang();
  if (kind == "hang-in-suite-group") {
    ::setpgid(0, ::getpgid(::getppid()));
    hang();
  }
  if (kind == "hang-in-new-group") {
    // A group leader cannot make a new group of its own: it joins one that a child leads.
    const pid_t leader = ::fork();
    if (leader == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
      timespec start{};
      ::clock_gettime(CLOCK_MONOTONIC, &start);
      live_until(start, std::strtol(env("FAKE_VRIN_LEAVE_SECONDS").value_or("60").c_str(), nullptr, 10));
    }
    if (leader < 0 || ::setpgid(leader, leader) != 0 || ::setpgid(0, leader) != 0) std::_Exit(RECORD_FAILED);
    hang();
  }
  if (kind == "orphan") {
    if (::fork() == 0) hang();
    std::exit(0);
  }
  if (kind == "slow") {
    long ms = 0;
    fault >> ms;
    sleep_ms(ms);
    become_vrin(argv);
  }
  if (kind == "echo-sentinel") {
    write_all(STDOUT_FILENO, read_file(sentinel_path()).value_or(""));
    become_vrin(argv);
  }
  if (kind == "delete-sentinel") {
    const int status = run_vrin(argv);
    ::unlink(sentinel_path().c_str());
    std::exit(status);
  }
  if (kind == "more-done") {
    std::string dir;
    std::getline(fault >> std::ws, dir);
    const int status = run_vrin(argv);
    write_file(env("ZOR_HOME").value_or("") + "/vrinery/" + dir + "/.more-done", "", O_TRUNC);
    std::exit(status);
  }
  if (kind == "cwd-write") {
    std::string name;
    std::getline(fault >> std::ws, name);
    const int status = run_vrin(argv);
    write_file(name, "{\"version\":\"1.10.10\"}\n", O_APPEND);
    std::exit(status);
  }
  if (kind == "flood") {
    write_all(STDERR_FILENO, std::string(4194304, 'e'));
    write_all(STDOUT_FILENO, std::string(4194304, 'o'));
    std::exit(0);
  }
  if (kind == "nest") {
    write_all(STDOUT_FILENO, std::string(100000, '['));
    std::exit(0);
  }
  if (kind == "write") write_then_end(fault);
  if (kind == "fail-first") fail_first();
  if (kind == "random") pick_at_random();
  refuse("unknown fault: " + text);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything this program does could change them.
  const Inherited inherited = inherited_signals();
  const std::string arguments = joined_arguments(argc, argv);
  const bool applies = misbehaves(arguments);
  if (const auto how = env("FAKE_VRIN_LEAVE"); applies && how && !how->empty()) leave(*how);
  record(arguments, inherited, argc, argv);
  commit(applies ? env("FAKE_VRIN_FAULT").value_or("") : "", argv);
}
