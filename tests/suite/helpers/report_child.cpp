// A child that links the suite core, for what only a fresh process shows: the note that
// goes with the first failure report only, the backtrace switch read once at the start, output with
// closed standard streams, and where the executable lookup looks relative to the running
// program.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "io/host.hpp"
#include "runner/settings.hpp"
#include "suite/backtrace.hpp"
#include "suite/capture.hpp"
#include "suite/config.hpp"
#include "suite/check.hpp"
#include "suite/invocation.hpp"

// Out of line and exported, so that backtraces can name it.
[[gnu::noinline]] void fail_here(const char* message) {
  suite::fail(message);  // the check every report names
}

namespace {

void report_twice(bool switch_between) {
  suite::mark_main_thread();
  try {
    fail_here("first failure");
  } catch (const suite::CaseFailure&) {
  }
  // The switch is read at the start; changing it afterwards has no effect.
  if (switch_between) ::setenv("VCL_BACKTRACE", "full", 1);
  suite::CaptureBuffer captured;
  // As the runner does, the case's thread runs under the configuration read at the start.
  std::thread worker([&captured, config = suite::config()] {
    const suite::ConfigScope scope(config);
    suite::set_current_thread_name("worker_case");
    suite::set_capture_sink(&captured);
    try {
      fail_here("second failure");
    } catch (const suite::CaseFailure&) {
    }
    suite::set_capture_sink(nullptr);
  });
  worker.join();
  std::fputs(captured.take().copy().c_str(), stdout);
}

// Both standard streams closed: printing and the failure report must neither hang nor end
// the process, and the failed check still ends the case with its message. The exit code
// says whether all of that held (0).
int closed_streams() {
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  suite::print_out("lost\n");
  suite::print_err("lost\n");
  try {
    fail_here("unseen failure");
  } catch (const suite::CaseFailure&) {
    return suite::take_failure().message(io::Spool()) == "unseen failure" ? 0 : 1;
  }
  return 2;
}

void locate() {
  try {
    std::puts(suite::locate_cli_executable().c_str());
  } catch (const suite::CaseFailure&) {
    std::printf("failed: %s\n", suite::take_failure().message(io::Spool()).c_str());
  }
}

// Where the stand-in beside the program lies when the lookup takes it, or "none".
void stand_in() {
  const auto path = suite::stand_in_taken();
  std::puts(path ? path->c_str() : "none");
}

}  // namespace

int main(int argc, char** argv) {
  io::note_start_argument(argv[0]);
  // As the suite's entry does: the backtrace style is read before anything can fail.
  runner::EnvSettings environment;
  static_cast<void>(runner::read_environment(runner::EnvPhase::process, runner::process_env_lookup(),
                                             runner::RunSettings(), environment));
  const suite::ConfigScope config(environment);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "reports") report_twice(false);
  if (mode == "reports-switch") report_twice(true);
  if (mode == "locate") locate();
  if (mode == "stand-in") stand_in();
  if (mode == "closed-streams") return closed_streams();
  return 0;
}
