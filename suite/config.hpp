#pragma once
// What the person who runs the suite chose for the case frame: the time limit, its signal and
// leak mode of every run of vrin, the time a run may take unnamed, which sandboxes stay, and
// the backtraces of failure reports. The runner builds one Config from its settings and hands
// it to each case's thread (and to its own) through a ConfigScope; the frame reads it with
// config(). Each default lives here.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "proc/process.hpp"
#include "suite/backtrace.hpp"

namespace suite {

enum class KeepSandboxes {
  none,    // every Sandbox removed when it is destroyed
  failed,  // the sandboxes and bundles of failed cases kept
  all,     // every sandbox and bundle kept; blocks still only for failed cases
};

struct Config {
  // Each run of vrin, counted from its start; none: no limit.
  std::optional<std::chrono::seconds> child_timeout = std::chrono::seconds(10);
  proc::LeakMode leak = proc::LeakMode::warn;
  KeepSandboxes keep = KeepSandboxes::none;
  BacktraceStyle backtrace = BacktraceStyle::off;
  // What a run of vrin gets at its time limit, proc::TIMEOUT_GRACE before SIGKILL ends it
  // and its group (SIGKILL: at once).
  int timeout_signal = SIGTERM;
  // A run of vrin that takes longer gets a notice; none: no notice.
  std::optional<std::chrono::milliseconds> slow_run = std::chrono::milliseconds(1000);
  // The names of the variables the runner reads, which the lookup of vrin never takes for
  // misspellings of its own variable.
  std::vector<std::string> read_variables{};
};

// The calling thread's Config: what its innermost live ConfigScope installed, or the
// defaults above on a thread that has none.
const Config& config();

// Installs a copy of `config` for the calling thread while it lives; the one it replaced
// comes back when it ends. Scopes end in the reverse order of their making.
class ConfigScope {
 public:
  explicit ConfigScope(const Config& config);
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;
  ~ConfigScope();

 private:
  Config config_;
  const Config* outer_;
};

}  // namespace suite
