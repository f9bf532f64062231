#pragma once
// The Sandbox a case runs in, the EnvGuard that points the suite's environment at it, and
// the fixture files: Perch records, the changelog and the Sentinel.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "proc/os_error.hpp"
#include "suite/guarded_variables.hpp"

namespace suite {

class KeptSandbox;

// A fresh directory ".tmp" + six ASCII letters or digits in the system temporary
// directory (io::temp_directory(), made absolute), with its lock file beside it
// (SANDBOX_LOCK_RECORD), held while the directory is live and removed with it. Removed with
// everything beneath it on destruction (proc::remove_sandbox: what vrin made unreadable too, no link followed, no
// other mount entered); what cannot go is named in a notice and changes nothing else.
// Move-only. Registered as live work from its creation to its removal, so
// proc::end_live_work() removes it when a run ends early; after that, creating or
// destroying a Sandbox blocks for good.
//
// While sandboxes are kept (suite/rerun.hpp) the directory is made 0700, the runs of vrin
// in it are recorded, and destruction leaves it alone: it is kept or removed when its case
// ends (end_case_sandboxes), on the case's thread.
class Sandbox {
 public:
  // Draws names until a plain mkdir succeeds: retries on "exists", re-seeds from the OS
  // random source before the fourth attempt, gives up after 65536 attempts with
  // AlreadyExists "too many temporary files exist" naming the base directory. Any other
  // error (a base that is missing, no directory or read-only) names the path tried.
  static proc::IoResult<Sandbox> create();
  // The same in `base`; `draw` (when given) replaces the name generator, for tests.
  static proc::IoResult<Sandbox> create_in(const std::filesystem::path& base,
                                   std::function<std::string()> draw = {});

  Sandbox(Sandbox&& other) noexcept;
  Sandbox& operator=(Sandbox&&) = delete;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  const std::filesystem::path& root() const { return root_; }

 private:
  explicit Sandbox(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  KeptSandbox* kept_ = nullptr;  // while sandboxes are kept
};

// The first line of a Sandbox's lock file. The file, ROOT.lock beside the sandbox ROOT
// (mode 0600, made with O_EXCL before the directory), holds this line, "pid N" and, while
// sandboxes are kept, "keep"; the run holds an exclusive flock on it from before the
// directory is made until the directory is removed or kept, and then removes it. A lock
// file that a run can lock is one whose run has ended without that.
inline constexpr std::string_view SANDBOX_LOCK_RECORD = "version_changelog sandbox lock\n";

// True for ".tmp" + six ASCII letters or digits + ".lock" (proc::lock_file_of): the name of
// a Sandbox's lock file.
bool is_sandbox_lock_name(std::string_view name);

// Saves ZOR_HOME, REZAZU_PLUGIN_ROOT and ZOR_OVERRIDE_PKG_VERSION (raw bytes, or absent),
// sets the first two to the given paths and the third to `current_version` (removing it
// when none is given); restores all three in that order on destruction (absent stays
// absent). Create only while holding ENV_LOCK; destroy before the Sandbox it points at.
class EnvGuard {
 public:
  EnvGuard(const std::filesystem::path& product_home, const std::filesystem::path& plugin_root,
           std::optional<std::string_view> current_version);
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();

 private:
  std::optional<std::string> saved_[3];
};

// The exact bytes of the changelog fixture.
extern const std::string_view CHANGELOG_FIXTURE;  // 312 bytes, six releases 1.10.10 .. 1.10.5

enum class PerchMode { listen, live, psyche };
// The compact info.json record of one Perch for `identifier` (already suffixed for psyche).
std::string perch_record(std::string_view identifier, PerchMode mode, unsigned long pid);
// Fixture writes into "CHANGELOG.md", "last-seen-version.json" (the version inserted
// unescaped into {"version":"..."}) and "vrinery/<identifier>/". Each fails the case
// (success check without message) on any error. Each holds the live-work lock while it
// writes: after proc::end_live_work() it blocks for good rather than re-create a removed Sandbox.
void write_perch(const std::filesystem::path& home, std::string_view identifier);
void write_live_and_psyche_perches(const std::filesystem::path& home, std::string_view identifier);
void write_changelog(const std::filesystem::path& plugin_root);
void write_sentinel(const std::filesystem::path& home, std::string_view version);
void write_raw_sentinel(const std::filesystem::path& home, std::string_view text);

// The whole Sentinel, or absent when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> read_sentinel(const std::filesystem::path& home);

// The file helper shared by the fixture writes: create or replace `path` with `bytes`.
proc::IoStatus write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace suite
