// Starts a program (the suite) as the leader of a new process group, optionally signals it
// or closes its standard output early, waits for it, and then checks that nothing it
// started is left. Tests cannot do this through spawn_and_capture: they need the child's
// pid, a reader that goes away, and to adopt orphans (this program is a child subreaper, so
// every process left by the run ends up as its child).
//
//   run_probe [options] -- PROGRAM ARGS...
//     --marks DIR       where the fake vrins leave "ready.<pid>" files ("<pid> <group>")
//     --await N         before acting, wait until N ready files exist
//     --signal N        send signal N ...
//     --to pid|group    ... to the program's pid or to its whole process group
//     --close-after N   read N bytes of the program's standard output, then close it and
//                       create DIR/go; otherwise the output is read to its end
//     --after-ms N      wait N milliseconds more before the signal
//     --deadline-ms N   kill the program's group when it has not ended N milliseconds
//                       after it started, and report it as stalled
//     --grace-ms N      how long, after the program ended, processes may take to vanish
//
// The program's standard input is /dev/null, its standard error goes to DIR/stderr and its
// standard output (as read) to DIR/stdout. Prints on standard output:
//   ended: exit N | ended: signal N | ended: stalled
//   left: none | left: <count> (every process left over is then killed and reaped)
//   gone-after-ms: <milliseconds from the signal, or the program's end, until nothing was left>
// Exits 2 on a usage or system error.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/processes.hpp"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path marks;
  int await = 0;
  int signal = 0;
  bool to_group = false;
  std::optional<std::size_t> close_after;
  std::optional<std::size_t> stop_after;
  int after_ms = 0;
  int deadline_ms = 60000;
  int grace_ms = 10000;
  std::vector<std::string> command;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "run_probe: %s\n", message.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (i + 1 >= argc) die("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--marks") {
      options.marks = value;
    } else if (arg == "--await") {
      options.await = std::stoi(value);
    } else if (arg == "--signal") {
      options.signal = std::stoi(value);
    } else if (arg == "--to") {
      options.to_group = value == "group";
    } else if (arg == "--close-after") {
      options.close_after = std::stoul(value);
    } else if (arg == "--stop-after") {
      options.stop_after = std::stoul(value);
    } else if (arg == "--after-ms") {
      options.after_ms = std::stoi(value);
    } else if (arg == "--deadline-ms") {
      options.deadline_ms = std::stoi(value);
    } else if (arg == "--grace-ms") {
      options.grace_ms = std::stoi(value);
    } else {
      die("unknown option " + arg);
    }
  }
  for (++i; i < argc; ++i) options.command.emplace_back(argv[i]);
  if (options.marks.empty() || options.command.empty()) die("usage: run_probe --marks DIR [...] -- PROGRAM ARGS...");
  return options;
}

// The process groups the fake vrins reported.
std::set<pid_t> reported_groups(const fs::path& marks) {
  std::set<pid_t> groups;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(marks, error)) {
    if (entry.path().filename().string().rfind("ready.", 0) != 0) continue;
    std::ifstream in(entry.path());
    long pid = 0;
    long group = 0;
    if (in >> pid >> group) groups.insert(static_cast<pid_t>(group));
  }
  return groups;
}

std::size_t ready_count(const fs::path& marks) {
  std::size_t count = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(marks, error)) {
    if (entry.path().filename().string().rfind("ready.", 0) == 0) ++count;
  }
  return count;
}

// The children of this process, read from /proc (the orphans it adopted included).
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after its closing parenthesis.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && std::to_string(parent) == self) {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

// The processes of `groups` that descend from this process, each with its group. A group's id outlives its
// processes, and on a busy machine (tests side by side) another run's process may take it
// again soon; every process of this run descends from this process, a child subreaper, so
// only those count, and only those are ever signalled.
std::vector<std::pair<pid_t, pid_t>> left_in_groups(const std::set<pid_t>& groups) {
  std::map<pid_t, test_support::ProcessStat> stats;
  for (const pid_t pid : test_support::all_processes()) {
    if (const std::optional<test_support::ProcessStat> stat = test_support::process_stat(pid)) stats[pid] = *stat;
  }
  const pid_t self = ::getpid();
  const auto descends = [&](pid_t pid) {
    // A chain longer than the table would be a loop read from a changing /proc.
    for (std::size_t steps = 0; steps <= stats.size(); ++steps) {
      const auto it = stats.find(pid);
      if (it == stats.end() || it->second.parent <= 1) return false;
      if (it->second.parent == self) return true;
      pid = it->second.parent;
    }
    return false;
  };
  std::vector<std::pair<pid_t, pid_t>> left;
  for (const auto& [pid, stat] : stats) {
    if (groups.count(stat.group) != 0 && descends(pid)) left.emplace_back(pid, stat.group);
  }
  return left;
}

// True when no process of `groups` and no child of this process is left; reaps what ended.
bool nothing_left(const std::set<pid_t>& groups) {
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
  return left_in_groups(groups).empty() && own_children().empty();
}

// Kills what is left (the groups' processes, then every child, adopted ones included) until
// this process has no child; returns how many groups and children were found left.
std::size_t kill_leftovers(const std::set<pid_t>& groups) {
  std::set<pid_t> found;
  for (;;) {
    for (const auto& [pid, group] : left_in_groups(groups)) {
      found.insert(-group);
      ::kill(pid, SIGKILL);
    }
    for (const pid_t child : own_children()) {
      found.insert(child);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
    if (::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) return found.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::atomic<bool> program_ended{false};

// Reads the program's output into DIR/stdout; with a limit, closes the pipe after that many
// bytes and creates DIR/go so that a fake vrin waiting for it may go on, or stops reading
// until the program has ended.
void read_output(int fd, const Options& options) {
  std::ofstream copy(options.marks / "stdout", std::ios::binary);
  std::size_t total = 0;
  char buffer[4096];
  const std::optional<std::size_t> limit = options.close_after ? options.close_after : options.stop_after;
  for (;;) {
    std::size_t want = sizeof buffer;
    if (limit) {
      if (total >= *limit) break;
      want = std::min(want, *limit - total);
    }
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    copy.write(buffer, n);
    total += static_cast<std::size_t>(n);
  }
  while (options.stop_after && !program_ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::close(fd);
  if (options.close_after) std::ofstream(options.marks / "go").put('\n');
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die("cannot become a subreaper");
  // A program ended by SIGQUIT leaves no core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string err_path = (options.marks / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // The signals the probe sends, at their default: the suite rightly keeps a signal it
  // inherited as ignored (as under nohup, or a shell's background job), and would then
  // never hear the probe's SIGINT, SIGQUIT or SIGHUP.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& arg : options.command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ); rc != 0) {
    die(std::string("cannot start ") + args[0] + ": " + std::strerror(rc));
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  std::thread reader(read_output, out[0], std::cref(options));

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.deadline_ms);
  int status = 0;
  bool ended = false;
  // Polls rather than blocks, so that the deadline holds while waiting for the fake vrins too.
  auto poll_end = [&] {
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return ended;
  };
  while (ready_count(options.marks) < static_cast<std::size_t>(options.await) && !poll_end() &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(options.after_ms));
  Clock::time_point from = Clock::now();
  if (options.signal != 0) ::kill(options.to_group ? -pid : pid, options.signal);
  while (!poll_end() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool stalled = !ended;
  if (stalled) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  program_ended.store(true);
  if (options.signal == 0) from = Clock::now();
  reader.join();
  if (stalled) {
    std::printf("ended: stalled\n");
  } else if (WIFSIGNALED(status)) {
    std::printf("ended: signal %d\n", WTERMSIG(status));
  } else {
    std::printf("ended: exit %d\n", WEXITSTATUS(status));
  }

  std::set<pid_t> groups = reported_groups(options.marks);
  groups.insert(pid);
  const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(options.grace_ms);
  while (!nothing_left(groups) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto gone_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  const std::size_t left = kill_leftovers(groups);
  if (left == 0) {
    std::printf("left: none\ngone-after-ms: %lld\n", static_cast<long long>(gone_after));
  } else {
    std::printf("left: %zu\n", left);
  }
  return 0;
}
