#pragma once
// Keeping the evidence of a failed case: the sandboxes it ran vrin in, as vrin left them,
// and beside each one a bundle per run of vrin with everything needed to run it again
// exactly; and, after the case's failure report, a short block per run that says what ran,
// how it ended and where the bundle is.
//
// For a Sandbox ROOT ($TMPDIR/.tmpXXXXXX), the N-th run of vrin in it leaves ROOT.rerun/run-N/:
//   rerun.sh     a POSIX sh script: puts ROOT back as it was just before the run (removing
//                whatever the snapshot does not hold; the suite's own --restore-sandbox does
//                it, suite/restore.hpp), then starts the same program with the same
//                arguments, exactly the same environment (nothing inherited from the shell
//                that runs it but the withheld values), the same standard input, in the same
//                working directory, and exits with its status (125 when it cannot); from any
//                directory and in any environment, as often as wanted
//   summary.txt  the block the case's failure shows for this run
//   sandbox/     ROOT as it was just before the run, files with their times; the modes are
//                in rerun.sh
//   argv         the program, the wrapper arguments and the arguments, each ended by a NUL
//   environ      vrin's whole environment, NAME=value entries each ended by a NUL; the
//                value of a secret (suite/withheld.hpp) is "<withheld>", and rerun.sh takes
//                it from the environment it runs in
//   cwd          the working directory, ended by a NUL
//   stdin        the standard input (empty when the run had none)
//   stdout, stderr   what vrin wrote, as the suite captured it (16 MiB at most each)
//   status       "exit N", "signal N" or "error: " and the error that ended the run
// ROOT.rerun and every directory in it are 0700, every file 0600, rerun.sh 0700, and while
// keeping is on every Sandbox is made 0700: temporary directories are often shared.
//
// The snapshot (suite/snapshot.hpp) holds at most 4096 entries and 16 MiB of file content,
// of regular files, directories and symbolic links (copied as links), and nothing of
// another mount (named in the block as not saved). A sandbox beyond that, or holding
// anything else, is not saved: the bundle says why, and its rerun.sh refuses to run.
//
// Off (KeepSandboxes::none, the default) none of this happens: no snapshot, no copy, no
// file, no block; every Sandbox is removed when it is destroyed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proc/os_error.hpp"
#include "suite/config.hpp"
#include "proc/process.hpp"

namespace suite {

// One Sandbox made while keeping was on, owned by the calling thread's case (below).
class KeptSandbox;

// For Sandbox: a Sandbox made at `root` on the calling thread while keeping is on, to be
// kept or removed when the case ends (end_case_sandboxes). Stays valid until then. Call it
// with the live-work lock held, right after registering `root` with it.
KeptSandbox* track_kept_sandbox(std::string root);
// For Sandbox: its object is gone; its directory is not touched before the case ends.
void kept_sandbox_destroyed(KeptSandbox* sandbox);

// The bundle of one run of vrin in the calling thread's latest live kept Sandbox. Inactive
// (and costing nothing) when there is none: keeping off, or no Sandbox on this thread.
class RunRecording {
 public:
  using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Makes the bundle directory and takes the snapshot, before the child is spawned.
  // `request` is what will be spawned; `changes` are the environment changes the case
  // made, in order (a value set, or absent for a variable kept out), shown in the block
  // together with the variables of the case's EnvGuard. Both are copied here and never
  // read again. Problems (a bundle that cannot be made, a sandbox too large to save) never
  // fail the run: the block and summary.txt tell them.
  static RunRecording start(const proc::SpawnRequest& request, const EnvChanges& changes);

  RunRecording(RunRecording&& other) noexcept;
  RunRecording& operator=(RunRecording&&) = delete;
  RunRecording(const RunRecording&) = delete;
  RunRecording& operator=(const RunRecording&) = delete;
  ~RunRecording();

  // Writes what the run gave (or its error, with what vrin wrote before it: `partial`) and
  // the rest of the bundle, and keeps the block for the case's end. Call once, on the thread
  // that called start.
  void finish(const proc::IoResult<proc::RawRun>& run, const proc::RawRun& partial);
  // Whether the run is recorded: its block will follow a failure report of the case.
  bool active() const { return pending_ != nullptr; }

 private:
  struct Pending;
  explicit RunRecording(Pending* pending) : pending_(pending) {}
  Pending* pending_ = nullptr;
};

// Ends the calling thread's case, which `failed` or not. When it failed, writes after its
// failure report (to the thread's capture sink, or standard error) one block per run of
// vrin in the case's kept sandboxes, in the order they ran, and one line per kept sandbox
// that had no run. Then every destroyed kept Sandbox of the case stays, with its bundles,
// when the case failed or everything is kept: they leave the live-work registry, so
// nothing of the suite removes them later. Otherwise they are removed (io::remove_tree) and
// leave it. Does nothing when the case made no Sandbox while keeping was on. The runner
// calls it once per case, on the case's thread, after the case's entry has returned.
void end_case_sandboxes(bool failed);

}  // namespace suite
