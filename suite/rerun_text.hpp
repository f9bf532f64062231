#pragma once
// What a kept bundle says of one run of vrin: its rerun.sh and the block the case's failure
// shows (also its summary.txt), both made from the recorded run alone.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "suite/snapshot.hpp"

namespace suite {

// One run of vrin, as the bundle records it.
struct RecordedRun {
  int number = 0;             // in the case
  std::string title;          // "Run N of vrin in case NAME"
  std::string sandbox;        // the Sandbox's root
  std::string bundle;         // ROOT.rerun/run-N; empty when it could not be made
  std::string problem;        // why the bundle is missing or not whole; empty when whole
  Snapshot snapshot;          // the sandbox just before the run
  std::optional<std::string> cwd;    // absent when the system could not tell it
  std::optional<std::string> suite;  // the suite's executable, which restores the sandbox
  std::string program;
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> envp;  // vrin's whole environment, secrets included
  std::optional<std::string> input;
  // The environment changes the case made, in order (a value set, or absent for a variable
  // kept out), and the variables its EnvGuard sets.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  std::vector<std::string> guarded;
  std::string status;  // as the block shows it: "exit code 3", "ended by signal 9", ...
  std::string_view out;
  std::string_view err;
};

// The POSIX sh script that puts the sandbox back (through the suite's own
// `--restore-sandbox`) and runs vrin again as it ran; the value of every withheld variable
// (suite/withheld.hpp) is taken from the environment the script runs in, and its absence
// ends the script with 125 naming it.
std::string rerun_script(const RecordedRun& run);

// The block: what ran, where, with which of the case's variables, the command that reruns
// it, how it ended and the tails of its outputs; withheld values never shown.
std::string run_block(const RecordedRun& run);

// `bytes` on one line as the block shows them: control characters, non-printable characters
// and bytes that are not UTF-8 escaped as the diagnostic form escapes them, quotes and
// backslashes as they are.
std::string escaped(std::string_view bytes);

}  // namespace suite
