#pragma once
// Runs a program as a child through the suite's own spawner and collects what it wrote.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/process.hpp"

extern char** environ;

namespace runner::test_support {

struct ChildRun {
  bool exited = false;
  int status = -1;  // the exit status, or minus the signal that ended the child
  std::string out;
  std::string err;
};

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

// Runs `argv` (argv[0] a path, or a name searched in PATH) with this process's environment
// less every VCL_ variable, plus `env` ("NAME=value"), feeding `input` when given. A child
// that cannot be started fails the calling test.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          std::optional<std::string> input = std::nullopt) {
  suite::SpawnRequest request;
  request.program = argv.front();
  request.argv = argv;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("VCL_")) request.envp.emplace_back(*entry);
  }
  request.envp.insert(request.envp.end(), env.begin(), env.end());
  request.input = std::move(input);
  ChildRun run;
  auto raw = suite::spawn_and_capture(request);
  if (!raw) {
    ADD_FAILURE() << "cannot start " << argv.front();
    return run;
  }
  run.exited = WIFEXITED(raw->wait_status);
  run.status = run.exited ? WEXITSTATUS(raw->wait_status) : -WTERMSIG(raw->wait_status);
  run.out = std::move(raw->out);
  run.err = std::move(raw->err);
  return run;
}

}  // namespace runner::test_support
