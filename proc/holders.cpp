/*
 * Finds which processes still hold a run's output pipes and words the result for a message. The
 * scan walks the process table and sorts what it learns into holders, unreadable processes and a
 * count of those not fully looked at. The description works from that result alone, unless it is
 * empty: then it may also consult the mount options of /proc to say why.
 */
#include "proc/holders.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "io/file.hpp"
#include "proc/procfs.hpp"

namespace proc {

namespace {

// Any value but 3 and 1 reads as standard error, 0 included; the scan records a holder only when a
// bit is set.
std::string streams_text(unsigned streams) {
  return streams == 3 ? "standard output and standard error" : streams == 1 ? "standard output" : "standard error";
}

// The hidepid option /proc is mounted with ("hidepid=2", "hidepid=invisible"), or empty
// when it hides nothing. The last mount on /proc is the one seen.
std::string hidepid_option() {
  const io::Result<std::string> mounts = io::read_file("/proc/self/mountinfo");
  if (!mounts.ok()) return {};
  std::string option;
  std::istringstream lines(mounts.value());
  for (std::string line; std::getline(lines, line);) {
    // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - TYPE SOURCE SUPER_OPTIONS"
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    if (mount_point != "/proc") continue;
    const std::size_t at = line.find("hidepid=");
    // The option ends at a comma or space: "rw,hidepid=2,gid=5" gives "hidepid=2". With neither
    // after it, find_first_of returns npos and substr stops at the end of the line.
    option = at == std::string::npos ? std::string() : line.substr(at, line.find_first_of(", ", at) - at);
    if (option == "hidepid=0" || option == "hidepid=off") option.clear();
  }
  return option;
}

}  // namespace

HolderScan scan_holders(pid_t child, std::span<const ino_t, 2> inodes, std::chrono::steady_clock::time_point deadline,
                        bool below_only) {
  HolderScan scan;
  std::vector<ProcessEntry> table = process_table(&scan.table_error);
  // A /proc that does not show this process is no procfs (an empty directory where it is
  // not mounted).
  const bool shows_self = std::any_of(table.begin(), table.end(), [](const ProcessEntry& entry) { return entry.pid == ::getpid(); });
  if (scan.table_error == 0 && !shows_self) scan.table_error = ENOENT;
  // The search for this process has to come before this line, which may move the table away.
  const std::vector<ProcessEntry> below = below_only ? descendants(table, ::getpid()) : std::move(table);
  for (std::size_t i = 0; i < below.size(); ++i) {
    const pid_t pid = below[i].pid;
    if (pid == child || pid == ::getpid()) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Entry i counts as well: a deadline met at i = 7 of 10 adds 3.
      scan.unscanned += below.size() - i;
      break;
    }
    const HeldPipes found = held_pipes(pid, inodes, deadline);
    if (found.held != 0) scan.holders.push_back({pid, shown_command_line(pid), found.held});
    // One that is gone holds nothing.
    if (found.error != 0 && found.error != ENOENT) scan.unreadable.push_back({pid, shown_command_line(pid), found.error});
    // Independent of the tests above: a process cut short with a pipe already found is listed as a
    // holder and counted here too.
    if (found.cut) ++scan.unscanned;
  }
  return scan;
}

std::string describe_scan(const HolderScan& scan, std::chrono::milliseconds budget) {
  std::string text;
  for (std::size_t i = 0; i < scan.holders.size(); ++i) {
    text += i == 0 ? ": " : ", ";
    text += "pid " + std::to_string(scan.holders[i].pid) + " " + scan.holders[i].command + " (" +
            streams_text(scan.holders[i].streams) + ")";
  }
  if (!scan.unreadable.empty()) {
    text += text.empty() ? ", and they cannot be listed here: the descriptors of " : "; the descriptors of ";
    for (std::size_t i = 0; i < scan.unreadable.size(); ++i) {
      if (i > 0) text += ", ";
      text += "pid " + std::to_string(scan.unreadable[i].pid) + " " + scan.unreadable[i].command;
    }
    // One errno stands for the whole list: that of the first process, even if others failed
    // differently.
    text += " cannot be read (" + std::string(std::strerror(scan.unreadable.front().error)) + ")";
  } else if (text.empty() && scan.unscanned == 0) {
    // Reached only when no holder, unreadable process or unscanned one was recorded, so the empty
    // result itself needs a reason.
    text += ", and they cannot be listed here: ";
    if (scan.table_error == ENOSYS || (scan.table_error == 0 && !names_pipe_holders())) {
      text += "this system does not tell which processes hold a pipe";
    } else if (scan.table_error != 0) {
      text += "/proc cannot be read (" + std::string(std::strerror(scan.table_error)) + ")";
    } else if (const std::string hidepid = hidepid_option(); !hidepid.empty()) {
      text += "/proc is mounted with " + hidepid + ", which hides them from this process";
    } else {
      text += "no process that /proc shows this process holds them";
    }
  }
  if (scan.unscanned > 0) {
    // With no holder or unreadable process this is the whole text: 3 left under a budget of 200
    // gives "; 3 processes were not scanned within 200 ms".
    text += "; " + std::to_string(scan.unscanned) + (scan.unscanned == 1 ? " process was" : " processes were") +
            " not scanned within " + std::to_string(budget.count()) + " ms";
  }
  return text;
}

}  // namespace proc
