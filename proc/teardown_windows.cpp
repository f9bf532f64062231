#include "proc/teardown.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "io/notice.hpp"
#include "io/remove_tree.hpp"
#include "proc/job_windows.hpp"

namespace proc {

namespace {

// How long the clean-up waits for the jobs it ended to be gone.
constexpr DWORD END_PATIENCE_MS = 2000;

thread_local bool ended_here = false;

std::string left_text(const std::string& path, const io::RemovalProblem& problem) {
  return "sandbox " + path + " was not removed whole: " + removal_text(problem);
}

// A process of an ended job may hold a file of the sandbox for a moment longer: try again.
std::optional<io::RemovalProblem> remove_tree(const std::string& path) {
  constexpr int ATTEMPTS = 100;
  std::optional<io::RemovalProblem> problem;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    problem = io::remove_tree(path);
    if (!problem) return problem;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return problem;
}

// Whether the job has no process left.
bool job_empty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  return ::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) &&
         info.ActiveProcesses == 0;
}

}  // namespace

std::vector<HANDLE>& live_jobs() {
  static auto* const jobs = new std::vector<HANDLE>;
  return *jobs;
}

// Every run is a Job Object of its own: what it starts stays in the job and ends with it, so
// there is nothing to adopt.
bool adopt_orphans() { return true; }

void remove_sandbox(const std::string& path) {
  drop_lock(live_work(), path);
  if (const std::optional<io::RemovalProblem> problem = io::remove_tree(path)) io::add_notice(left_text(path, *problem));
}

// The run's job ended what it left behind when the run finished.
void end_leftovers() {}

void end_live_work() {
  if (ended_here) return;
  LiveWork& live = live_work();
  live.mutex.lock();  // released never: see LiveWorkLock
  ended_here = true;
  for (HANDLE job : live_jobs()) ::TerminateJobObject(job, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(END_PATIENCE_MS);
  for (HANDLE job : live_jobs()) {
    while (!job_empty(job) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  for (const std::string& path : live.directories) {
    drop_lock(live, path);
    if (const std::optional<io::RemovalProblem> problem = remove_tree(path)) io::add_notice(left_text(path, *problem));
  }
  live.groups.clear();
  live.directories.clear();
}

}  // namespace proc
