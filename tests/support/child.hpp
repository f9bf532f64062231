#pragma once
// Running a program as a child of a test, through the suite's own process runner, with this
// process's environment changed for the child only.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "suite/process.hpp"

extern "C" char** environ;

namespace test_support {

struct ChildSpec {
  std::string program;            // a path, or a name searched in PATH
  std::vector<std::string> args;  // after argv[0], which is `program`
  // Changes to this process's environment, for the child: a value sets the variable, an
  // absent value removes it. A later change of the same variable wins. Every VCL_ variable
  // of this process is left out first: the suite's settings of a child are the test's.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
  std::optional<std::string> input = std::nullopt;  // closed at once when absent
};

// What the child did.
struct ChildRun {
  bool started = false;  // false when it could not be started or waited for
  int code = -1;         // the exit code; -1 when a signal ended the child
  int signal = 0;        // the signal that ended it, or 0
  std::string out;
  std::string err;

  bool exited() const { return started && signal == 0; }
};

// Runs the child to its end. A child that cannot be started fails the calling test.
inline ChildRun run_child(const ChildSpec& spec) {
  suite::SpawnRequest request;
  request.program = spec.program;
  request.argv.push_back(spec.program);
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  request.input = spec.input;
  std::map<std::string, std::optional<std::string>, std::less<>> changes;
  for (const auto& [name, value] : spec.env) changes.insert_or_assign(name, value);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("VCL_") && !changes.contains(text.substr(0, text.find('=')))) request.envp.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) request.envp.push_back(name + "=" + *value);
  }

  suite::IoResult<suite::RawRun> raw = suite::spawn_and_capture(request);
  ChildRun run;
  if (!raw.ok()) {
    ADD_FAILURE() << "cannot start " << spec.program;
    return run;
  }
  run.started = true;
  const int status = raw->wait_status;
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = std::move(raw->out);
  run.err = std::move(raw->err);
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
