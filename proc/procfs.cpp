#include "proc/procfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "io/file.hpp"
#include "text/debug_form.hpp"

namespace proc {

namespace {

std::string proc_path(pid_t pid, std::string_view what) { return "/proc/" + std::to_string(pid) + "/" + std::string(what); }

// A decimal pid that is the whole of `name`; 0 for anything else.
pid_t pid_of(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return error == std::errc() && end == name.data() + name.size() ? pid : 0;
}

// Parses "PID (COMM) STATE PPID PGRP ...": the command may hold spaces and parentheses, so the
// fields are counted from the last closing parenthesis.
bool parse_stat(std::string_view stat, ProcessEntry& entry) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  std::string_view rest = stat.substr(close + 2);
  entry.state = rest.front();
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 2));
  pid_t* fields[] = {&entry.parent, &entry.group};
  for (pid_t* field : fields) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), *field);
    if (error != std::errc()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.empty()) rest.remove_prefix(1);
  }
  // The start time is the 22nd field; the group was the 5th.
  for (int skipped = 0; skipped < 16; ++skipped) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    rest.remove_prefix(space + 1);
  }
  return std::from_chars(rest.data(), rest.data() + rest.size(), entry.start).ec == std::errc();
}

}  // namespace

bool read_entry(pid_t pid, ProcessEntry& entry) {
  // Read whole: a cut line could end in a fragment of a number.
  const io::Result<std::string> stat = io::read_file(proc_path(pid, "stat"));
  entry = ProcessEntry();
  entry.pid = pid;
  return stat.ok() && parse_stat(stat.value(), entry);
}

std::vector<ProcessEntry> process_table(int* error) {
  std::vector<ProcessEntry> table;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    if (error != nullptr) *error = errno;
    return table;
  }
  while (const dirent* item = ::readdir(dir)) {
    const pid_t pid = pid_of(item->d_name);
    if (pid <= 0) continue;
    ProcessEntry entry;
    if (read_entry(pid, entry)) table.push_back(entry);
  }
  ::closedir(dir);
  return table;
}

HeldPipes held_pipes(pid_t pid, std::span<const ino_t> inodes, std::chrono::steady_clock::time_point deadline) {
  HeldPipes found;
  unsigned& held = found.held;
  const std::string fd_dir = proc_path(pid, "fd");
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) {
    found.error = errno;
    return found;
  }
  const int dir_fd = ::dirfd(dir);
  // The clock is read every so many descriptors: a process may hold millions.
  constexpr unsigned CLOCK_EVERY = 256;
  unsigned looked_at = 0;
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] == '.') continue;
    if (++looked_at % CLOCK_EVERY == 0 && std::chrono::steady_clock::now() >= deadline) {
      found.cut = true;
      break;
    }
    // The link of a pipe reads "pipe:[INODE]"; stat through it tells the inode too, but
    // reading the link does not open anything.
    char target[64];
    const ssize_t n = ::readlinkat(dir_fd, item->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with("pipe:[") || !link.ends_with("]")) continue;
    ino_t inode = 0;
    const std::string_view digits = link.substr(6, link.size() - 7);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec != std::errc()) continue;
    for (std::size_t i = 0; i < inodes.size(); ++i) {
      if (inodes[i] == inode) held |= 1u << i;
    }
  }
  ::closedir(dir);
  return found;
}

std::string shown_command_line(pid_t pid, std::size_t limit) {
  io::Result<std::string> read = io::read_file(proc_path(pid, "cmdline"));
  std::string line = read.ok() ? std::move(read.value()) : std::string();
  while (!line.empty() && line.back() == '\0') line.pop_back();
  if (line.empty()) {
    io::Result<std::string> comm = io::read_file(proc_path(pid, "comm"));
    std::string name = comm.ok() ? std::move(comm.value()) : std::string();
    if (!name.empty() && name.back() == '\n') name.pop_back();
    line = "[" + name + "]";
  }
  std::replace(line.begin(), line.end(), '\0', ' ');
  const bool cut = line.size() > limit;
  if (cut) line.resize(limit);
  std::string shown = text::debug_form(line);
  if (cut) shown.insert(shown.size() - 1, "...");
  return shown;
}

}  // namespace proc
