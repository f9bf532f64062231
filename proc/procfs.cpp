#include "proc/procfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  return true;
}

}  // namespace

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return table;
  while (const dirent* item = ::readdir(dir)) {
    const pid_t pid = pid_of(item->d_name);
    if (pid <= 0) continue;
    // Read whole: a cut line could end in a fragment of a number.
    const io::Result<std::string> stat = io::read_file(proc_path(pid, "stat"));
    ProcessEntry entry;
    entry.pid = pid;
    if (stat.ok() && parse_stat(stat.value(), entry)) table.push_back(entry);
  }
  ::closedir(dir);
  return table;
}

unsigned held_pipes(pid_t pid, std::span<const ino_t> inodes) {
  unsigned held = 0;
  const std::string fd_dir = proc_path(pid, "fd");
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return held;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] == '.') continue;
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
  return held;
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
