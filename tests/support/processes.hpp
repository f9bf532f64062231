#pragma once
// Processes as /proc shows them: what a process's stat line says, the processes that carry a
// marker in their environment (so a test finds everything a run started, detached or not),
// and their end.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// The fields of /proc/PID/stat that tell where a process stands.
struct ProcessStat {
  char state = 0;  // 'Z' for a zombie
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// What /proc says of `pid`; absent when it cannot be read (the process is gone).
inline std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // pid (comm) state ppid pgrp session ...; comm may hold spaces and parentheses.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(name_end + 1));
  ProcessStat stat;
  if (!(rest >> stat.state >> stat.parent >> stat.group >> stat.session)) return std::nullopt;
  return stat;
}

// The pids of every process in /proc, this one's included.
inline std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// A marker no other run carries: "VCL_TEST_RUN_MARK=<random hex>", to put into the
// environment of the programs a test starts.
inline std::string new_run_mark() {
  std::random_device random;
  std::ostringstream mark;
  mark << "VCL_TEST_RUN_MARK=" << std::hex << random() << random() << random();
  return mark.str();
}

// The live processes (zombies skipped) other than this one whose environment, as they were
// started with it, holds the entry `mark` ("NAME=value") exactly. Processes that cannot be
// read are skipped.
inline std::vector<pid_t> processes_with_marker(std::string_view mark) {
  std::vector<pid_t> found;
  for (const pid_t pid : all_processes()) {
    if (pid == ::getpid()) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool marked = false;
    for (std::size_t at = 0; at < environ.size() && !marked;) {
      const std::size_t end = std::min(environ.find('\0', at), environ.size());
      marked = std::string_view(environ).substr(at, end - at) == mark;
      at = end + 1;
    }
    const std::optional<ProcessStat> stat = process_stat(pid);
    if (marked && stat && stat->state != 'Z') found.push_back(pid);
  }
  return found;
}

// Kills every process carrying `mark` until none is left (a process may start another while
// it is being killed). False when some still live after a minute.
inline bool kill_processes_with_marker(std::string_view mark) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const std::vector<pid_t> pids = processes_with_marker(mark);
    if (pids.empty()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Where descriptor `fd` of process `pid` leads ("pipe:[1234]", "/dev/null"); empty when it
// cannot be read.
inline std::string descriptor_target(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Whether `pid` ignores signal `sig`, read from the SigIgn line of /proc/PID/status.
inline bool ignores_signal(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return ((mask >> (sig - 1)) & 1u) != 0;
  }
  return false;
}

}  // namespace test_support
