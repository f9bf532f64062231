#include "suite/rerun.hpp"

#include <memory>

#include "io/fd.hpp"
#include "proc/teardown.hpp"
#include "suite/capture.hpp"
#include "suite/restore.hpp"

namespace suite {

// Windows: sandboxes are kept as asked, but no rerun bundle (a copy of the sandbox and a
// script that starts the run again) is made for a run of vrin.

class KeptSandbox {
 public:
  KeptSandbox(std::string root_path, KeepSandboxes keep) : root(std::move(root_path)), mode(keep) {}

  std::string root;
  KeepSandboxes mode;
  bool live = true;
};

namespace {

// Held through a pointer: MinGW-w64's runtime may free a thread's thread_local storage before
// it runs the destructors of what lives there. A case ends its sandboxes before its thread ends.
thread_local std::vector<std::unique_ptr<KeptSandbox>>* case_sandboxes_list = nullptr;

std::vector<std::unique_ptr<KeptSandbox>>& case_sandboxes() {
  if (case_sandboxes_list == nullptr) case_sandboxes_list = new std::vector<std::unique_ptr<KeptSandbox>>;
  return *case_sandboxes_list;
}

}  // namespace

KeptSandbox* track_kept_sandbox(std::string root) {
  case_sandboxes().push_back(std::make_unique<KeptSandbox>(std::move(root), config().keep));
  return case_sandboxes().back().get();
}

void kept_sandbox_destroyed(KeptSandbox* sandbox) { sandbox->live = false; }

struct RunRecording::Pending {};

RunRecording RunRecording::start(const proc::SpawnRequest&, const EnvChanges&) { return RunRecording(nullptr); }

RunRecording::RunRecording(RunRecording&& other) noexcept : pending_(std::exchange(other.pending_, nullptr)) {}

RunRecording::~RunRecording() { delete pending_; }

void RunRecording::finish(const proc::IoResult<proc::RawRun>&, const proc::RawRun&) {}

void end_case_sandboxes(bool failed) {
  if (case_sandboxes_list == nullptr) return;
  std::vector<std::unique_ptr<KeptSandbox>> ended;
  std::vector<std::unique_ptr<KeptSandbox>> live_ones;
  for (std::unique_ptr<KeptSandbox>& sandbox : case_sandboxes()) {
    (sandbox->live ? live_ones : ended).push_back(std::move(sandbox));
  }
  if (live_ones.empty()) {
    delete std::exchange(case_sandboxes_list, nullptr);
  } else {
    case_sandboxes() = std::move(live_ones);
  }
  if (failed) {
    for (const std::unique_ptr<KeptSandbox>& sandbox : ended) print_err("\nsandbox kept: " + sandbox->root + "\n");
  }
  proc::LiveWorkLock live;
  for (const std::unique_ptr<KeptSandbox>& sandbox : ended) {
    if (!failed && sandbox->mode != KeepSandboxes::all) proc::remove_sandbox(sandbox->root);
    live.remove_directory(sandbox->root);
  }
}

int restore_sandbox_main(int, char**) {
  (void)io::write_all(2, "rerun.sh: the suite makes no rerun bundles on Windows\n");
  return 125;
}

}  // namespace suite
