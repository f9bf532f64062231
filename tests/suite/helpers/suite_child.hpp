#pragma once
// Runs of suite_child (suite_child.cpp beside this) through the process layer, for the
// process tests.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proc/process.hpp"
#include "suite/invocation.hpp"
#ifndef _WIN32
#include "tests/support/processes.hpp"
#endif

namespace test_support {

// A request to run suite_child with `args`, in this process's environment.
inline proc::SpawnRequest child_request(const std::vector<std::string>& args) {
  proc::SpawnRequest request;
  request.program = SUITE_CHILD_EXE;
  request.argv = {SUITE_CHILD_EXE};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.envp = suite::environment_snapshot();
  return request;
}

// suite_child's run with `args` and `input`; a run that fails to start or finish is a
// failure of the test, and an empty run.
inline proc::RawRun run_suite_child(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  proc::SpawnRequest request = child_request(args);
  request.input = std::move(input);
  proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
  if (!run.ok()) {
    ADD_FAILURE() << proc::debug_form(run.error());
    return {};
  }
  return std::move(run.value());
}

inline suite::ExitStatus status_of(const proc::RawRun& run) {
  return suite::ExitStatus::from_wait_status(run.wait_status);
}

inline constexpr std::size_t MIB = 1024 * 1024;

// Whether `pid` names a process that has not ended (a zombie has).
inline bool alive(pid_t pid) {
#ifdef _WIN32
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
#else
  const std::optional<ProcessStat> stat = process_stat(pid);
  return stat && stat->state != 'Z';
#endif
}

// An ending takes effect a moment after it is asked for (SIGKILL, TerminateJobObject).
inline bool ends_within_two_seconds(pid_t pid) {
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

}  // namespace test_support
