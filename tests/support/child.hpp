#pragma once
// Running a helper program as a child of a test, through the suite's own process runner,
// with this process's environment changed for the child only.
#include <sys/wait.h>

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
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  // Changes to this process's environment, for the child: a value sets the variable, an
  // absent value removes it. A later change of the same variable wins.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
  std::optional<std::string> input = std::nullopt;  // closed at once when absent
};

// What the child did. `started` is false when it could not be started or waited for.
struct ChildRun {
  bool started = false;
  int code = -1;    // the exit code; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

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
    if (!changes.contains(text.substr(0, text.find('=')))) request.envp.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) request.envp.push_back(name + "=" + *value);
  }

  suite::Result<suite::RawRun> raw = suite::spawn_and_capture(request);
  ChildRun run;
  if (!raw.ok()) return run;
  run.started = true;
  const int status = raw->wait_status;
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = std::move(raw->out);
  run.err = std::move(raw->err);
  return run;
}

}  // namespace test_support
