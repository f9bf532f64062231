#include "suite/rerun.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>

#include "io/host.hpp"
#include "proc/teardown.hpp"
#include "suite/capture.hpp"
#include "suite/guarded_variables.hpp"
#include "suite/rerun_text.hpp"
#include "suite/snapshot.hpp"
#include "suite/withheld.hpp"
#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace {

constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_SCRIPT = 0700;

// Entries each ended by a NUL, as /proc shows a process's arguments and environment.
std::string nul_ended(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    out += item;
    out += '\0';
  }
  return out;
}

// The suite's own executable, which rerun.sh calls to put the sandbox back.
std::optional<std::string> suite_executable() {
  std::string path = io::own_executable_path();
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

// ---- The case's sandboxes ---------------------------------------------------------------------

class KeptSandbox {
 public:
  KeptSandbox(std::string root_path, KeepSandboxes keep) : root(std::move(root_path)), mode(keep) {}

  std::string root;
  KeepSandboxes mode;  // at its creation
  bool live = true;
  // ROOT.rerun once the first run has made it and registered it; empty before that, and
  // when it could not be made (then `bundles_problem` says why).
  std::string bundles;
  std::string bundles_problem;
  int runs = 0;
  std::vector<std::string> blocks;  // one per finished run
};

namespace {

// The kept sandboxes of the case running on this thread, in the order they were made, and
// the count of its runs of vrin.
struct CaseSandboxes {
  std::vector<std::unique_ptr<KeptSandbox>> sandboxes;
  int runs = 0;
};

thread_local CaseSandboxes this_case;

KeptSandbox* latest_live_sandbox() {
  for (auto it = this_case.sandboxes.rbegin(); it != this_case.sandboxes.rend(); ++it) {
    if ((*it)->live) return it->get();
  }
  return nullptr;
}

}  // namespace

KeptSandbox* track_kept_sandbox(std::string root) {
  this_case.sandboxes.push_back(std::make_unique<KeptSandbox>(std::move(root), config().keep));
  return this_case.sandboxes.back().get();
}

void kept_sandbox_destroyed(KeptSandbox* sandbox) { sandbox->live = false; }

// ---- One run --------------------------------------------------------------------------------

struct RunRecording::Pending {
  KeptSandbox* sandbox;
  RecordedRun run;

  // Notes the first problem with the bundle.
  void note(const proc::IoStatus& status) {
    if (!status.ok() && run.problem.empty()) run.problem = plain_form(status.error());
  }
};

namespace {

// Why ROOT.rerun could not be made: another user's file in its place is named as such,
// since a bundle cannot be made safely there.
std::string bundles_refusal(const std::string& bundles, const proc::IoError& error) {
  struct stat info {};
  if (::lstat(bundles.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
    return bundles + " is another user's, so no bundle is made there";
  }
  return plain_form(error);
}

// The recorded run as far as it is known before the child starts.
RecordedRun recorded_start(const proc::SpawnRequest& request, const RunRecording::EnvChanges& changes, int number) {
  RecordedRun run;
  run.number = number;
  run.program = request.program;
  run.argv = request.argv;
  run.envp = request.envp;
  run.input = request.input;
  run.changes = changes;
  run.guarded.assign(std::begin(ENV_GUARD_VARIABLES), std::end(ENV_GUARD_VARIABLES));
  run.suite = suite_executable();
  if (char* cwd = ::getcwd(nullptr, 0)) {
    run.cwd = std::string(cwd);
    ::free(cwd);
  }
  return run;
}

}  // namespace

RunRecording RunRecording::start(const proc::SpawnRequest& request, const EnvChanges& changes) {
  KeptSandbox* sandbox = latest_live_sandbox();
  if (sandbox == nullptr) return RunRecording(nullptr);
  auto pending = std::make_unique<Pending>();
  pending->sandbox = sandbox;
  pending->run = recorded_start(request, changes, ++this_case.runs);
  pending->run.sandbox = sandbox->root;
  const int run = ++sandbox->runs;

  // Made and registered in one hold of the lock, as a Sandbox is: an interruption removes
  // the bundles of a case in flight with its sandbox, and nothing is written after that.
  proc::LiveWorkLock live;
  if (sandbox->bundles.empty() && sandbox->bundles_problem.empty()) {
    const std::string bundles = sandbox->root + ".rerun";
    if (const proc::IoStatus made = make_private_dir(bundles); made.ok()) {
      live.add_directory(bundles);
      sandbox->bundles = bundles;
    } else {
      sandbox->bundles_problem = bundles_refusal(bundles, made.error());
    }
  }
  if (sandbox->bundles.empty()) {
    pending->run.problem = sandbox->bundles_problem;
    return RunRecording(pending.release());
  }
  const std::string bundle = sandbox->bundles + "/run-" + std::to_string(run);
  if (const proc::IoStatus made = make_private_dir(bundle); !made.ok()) {
    pending->run.problem = plain_form(made.error());
    return RunRecording(pending.release());
  }
  pending->run.bundle = bundle;
  pending->run.snapshot = take_snapshot(sandbox->root, bundle + "/sandbox");
  return RunRecording(pending.release());
}

RunRecording::RunRecording(RunRecording&& other) noexcept : pending_(std::exchange(other.pending_, nullptr)) {}

RunRecording::~RunRecording() { delete pending_; }

namespace {

// How the run ended, as the block shows it and as the status file holds it.
std::pair<std::string, std::string> statuses(const proc::IoResult<proc::RawRun>& run) {
  if (!run.ok()) {
    return {"not run to its end: " + debug_form(run.error()), "error: " + debug_form(run.error()) + "\n"};
  }
  const int wait_status = run->wait_status;
  if (WIFEXITED(wait_status)) {
    return {"exit code " + std::to_string(WEXITSTATUS(wait_status)),
            "exit " + std::to_string(WEXITSTATUS(wait_status)) + "\n"};
  }
  const int signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return {"ended by signal " + std::to_string(signal), "signal " + std::to_string(signal) + "\n"};
}

}  // namespace

void RunRecording::finish(const proc::IoResult<proc::RawRun>& run, const proc::RawRun& partial) {
  if (pending_ == nullptr) return;
  const std::unique_ptr<Pending> pending(std::exchange(pending_, nullptr));
  RecordedRun& recorded = pending->run;
  std::string status_file;
  std::tie(recorded.status, status_file) = statuses(run);
  if (run.ok()) {
    recorded.out = run->out;
    recorded.err = run->err;
  } else {
    // What vrin wrote before the error ended the run (a time limit's grace included).
    recorded.out = partial.out;
    recorded.err = partial.err;
  }
  recorded.title = "Run " + std::to_string(recorded.number) + " of vrin in case " +
                   text::decode_lossy(current_thread_name());
  if (!recorded.bundle.empty()) {
    const std::string& dir = recorded.bundle;
    const proc::LiveWorkLock live;
    pending->note(create_file(dir + "/argv", nul_ended(recorded.argv), PRIVATE_FILE));
    pending->note(create_file(dir + "/environ", nul_ended(without_secrets(recorded.envp)), PRIVATE_FILE));
    pending->note(create_file(dir + "/cwd", recorded.cwd ? *recorded.cwd + '\0' : std::string(), PRIVATE_FILE));
    pending->note(create_file(dir + "/stdin", recorded.input.value_or(std::string()), PRIVATE_FILE));
    pending->note(create_file(dir + "/stdout", recorded.out, PRIVATE_FILE));
    pending->note(create_file(dir + "/stderr", recorded.err, PRIVATE_FILE));
    pending->note(create_file(dir + "/status", status_file, PRIVATE_FILE));
    pending->note(create_file(dir + "/rerun.sh", rerun_script(recorded), PRIVATE_SCRIPT));
  }
  std::string text = run_block(recorded);
  if (!recorded.bundle.empty()) {
    const proc::LiveWorkLock live;
    (void)create_file(recorded.bundle + "/summary.txt", text, PRIVATE_FILE);
  }
  pending->sandbox->blocks.push_back(std::move(text));
}

// ---- The case's end -------------------------------------------------------------------------

void end_case_sandboxes(bool failed) {
  if (this_case.sandboxes.empty()) return;
  std::vector<std::unique_ptr<KeptSandbox>> ended;
  std::vector<std::unique_ptr<KeptSandbox>> live_ones;
  for (std::unique_ptr<KeptSandbox>& sandbox : this_case.sandboxes) {
    (sandbox->live ? live_ones : ended).push_back(std::move(sandbox));
  }
  this_case.sandboxes = std::move(live_ones);
  this_case.runs = 0;

  // After the failure report, which the failed check has written already.
  if (failed) {
    for (const std::unique_ptr<KeptSandbox>& sandbox : ended) {
      if (sandbox->blocks.empty()) print_err("\nsandbox kept, no run of vrin in it: " + escaped(sandbox->root) + "\n");
      for (const std::string& text : sandbox->blocks) print_err("\n" + text);
    }
  }
  proc::LiveWorkLock live;
  for (const std::unique_ptr<KeptSandbox>& sandbox : ended) {
    const bool keep = failed || sandbox->mode == KeepSandboxes::all;
    for (const std::string* dir : {&sandbox->root, &sandbox->bundles}) {
      if (dir->empty()) continue;
      // What cannot go is named, as a Sandbox's own removal names it.
      if (!keep) proc::remove_sandbox(*dir);
      live.remove_directory(*dir);
    }
  }
}

}  // namespace suite
