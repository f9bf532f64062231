#pragma once
// Running a program as a child of a test, through the suite's own process runner: the one way
// the tests start a program and collect what it did.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proc/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

extern "C" char** environ;

namespace test_support {

// Changes to an environment, in order: a value sets the variable, an absent value removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The change that sets the variable of `entry` ("NAME=value", as new_run_mark() gives one).
inline EnvChanges::value_type env_change(std::string_view entry) {
  const std::size_t equals = entry.find('=');
  return {std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))};
}

struct ChildSpec {
  std::string program;            // a path, or a name searched in PATH
  std::vector<std::string> args;  // after argv[0], which is `program`
  // Changes to this process's environment, for the child: a value sets the variable, an
  // absent value removes it. A later change of the same variable wins. Every VCL_ and
  // FAKE_VRIN_ variable of this process is left out first: the settings of the suite and of
  // the fake vrin in a child are the test's.
  EnvChanges env = {};
  // True: the child's environment is the values of `env` alone, nothing of this process's.
  bool env_from_scratch = false;
  std::optional<std::string> input = std::nullopt;  // closed at once when absent
  // The test's own bound: a child still running after it is killed with its group, and the
  // run fails the calling test naming the limit. Absent: the run waits for the child.
  std::optional<std::chrono::seconds> time_limit = std::nullopt;
  // Standard output to this file (created or emptied) instead of ChildRun::out, for outputs
  // too large to hold: the program is started by /bin/sh, which executes it.
  std::optional<std::filesystem::path> stdout_to = std::nullopt;
  // True: ChildRun::peak_kib gets the child's peak resident set. The child is started by a
  // small parent (tests/support/peak_parent.cpp), since a child counts the memory its parent
  // held when it started it, and that parent ends as the child ended.
  bool measure_peak = false;
};

// What the child did.
struct ChildRun {
  bool started = false;  // false when it could not be started, waited for or measured
  int code = -1;         // the exit code; -1 when a signal ended the child
  int signal = 0;        // the signal that ended it, or 0
  std::string out;       // empty with ChildSpec::stdout_to
  std::string err;
  long peak_kib = -1;  // with ChildSpec::measure_peak: the peak resident set, descendants' included
  // The line the suite writes once per run where containment is weaker (the posix backend,
  // a restricted Linux), taken out of `err`; empty where it holds whole.
  std::string containment;

  bool exited() const { return started && signal == 0; }
};

// What containment the suite says it lacks: the first "warning: " line of a suite's standard
// error that names a missing facility (proc/backend.hpp: weaker_containment), taken out of
// `err` and returned without its prefix and line feed; empty when there is none.
inline std::string take_containment_notice(std::string& err) {
  static constexpr std::string_view OPENINGS[] = {"warning: this system has no reaper of orphans",
                                                  "warning: this system does not tell which processes hold a pipe",
                                                  "warning: the child subreaper is refused here",
                                                  "warning: the parent-death signal is refused here",
                                                  "warning: /proc cannot be read here"};
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    const std::string_view line = std::string_view(err).substr(at, end - at);
    for (const std::string_view opening : OPENINGS) {
      if (!line.starts_with(opening)) continue;
      std::string notice(line.substr(9));
      err.erase(at, std::min(end + 1, err.size()) - at);
      return notice;
    }
    at = end + 1;
  }
  return {};
}

// What a containment notice says of left-overs that detach from vrin's group: ended all
// (no notice), ended only while they hold vrin's outputs, or never ended.
enum class Detached { ended, ended_if_holding, left };
inline Detached detached_left_overs(std::string_view notice) {
  if (notice.find("left-overs that detach from vrin's group cannot be ended unless they hold its outputs") !=
      std::string_view::npos) {
    return Detached::ended_if_holding;
  }
  if (notice.find("left-overs that detach from vrin's group cannot be ended") != std::string_view::npos) {
    return Detached::left;
  }
  return Detached::ended;
}

// Whether a containment notice says processes holding vrin's outputs go unnamed.
inline bool holders_unnamed(std::string_view notice) {
  return notice.find("processes that hold vrin's outputs cannot be named") != std::string_view::npos;
}

// Runs the child to its end. A child that cannot be started, outlives its time limit or
// cannot be measured fails the calling test.
inline ChildRun run_child(const ChildSpec& spec) {
  proc::SpawnRequest request;
  request.argv.push_back(spec.program);
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  if (spec.stdout_to) {
    // The path as an argument of the script, not a part of it, so no quoting is needed.
    request.argv.insert(request.argv.begin(), {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh",
                                               spec.stdout_to->string()});
  }
  std::optional<TempDir> peak_dir;
  std::filesystem::path peak_file;
  if (spec.measure_peak) {
    peak_file = peak_dir.emplace("vcl-peak").path() / "peak";
    request.argv.insert(request.argv.begin(), {VCL_PEAK_PARENT_EXE, peak_file.string()});
  }
  request.program = request.argv.front();

  std::map<std::string, std::optional<std::string>, std::less<>> changes;
  for (const auto& [name, value] : spec.env) changes.insert_or_assign(name, value);
  for (char** entry = environ; !spec.env_from_scratch && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("VCL_") && !text.starts_with("FAKE_VRIN_") &&
        !changes.contains(text.substr(0, text.find('=')))) {
      request.envp.emplace_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) request.envp.push_back(name + "=" + *value);
  }
  request.input = spec.input;
  request.name = spec.program;
  request.time_limit = spec.time_limit;

  proc::IoResult<proc::RawRun> raw = proc::spawn_and_capture(request);
  ChildRun run;
  if (!raw.ok()) {
    ADD_FAILURE() << "cannot run " << spec.program << ": " << proc::debug_form(raw.error());
    return run;
  }
  run.started = true;
  const int status = raw->wait_status;
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = std::move(raw->out);
  run.err = std::move(raw->err);
  run.containment = take_containment_notice(run.err);
  if (spec.measure_peak) {
    const std::optional<std::string> peak = read_file(peak_file);
    if (!peak || peak->empty()) {
      ADD_FAILURE() << "no peak measured for " << spec.program << ": " << run.err;
      run.started = false;
      return run;
    }
    run.peak_kib = std::stol(*peak);
  }
  return run;
}

// True when `name` is an executable file in one of the directories of PATH.
inline bool found_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace test_support
