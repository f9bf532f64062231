#include "suite/fixture.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "io/fd.hpp"
#include "io/file.hpp"
#include "io/lock_file.hpp"
#include "io/os.hpp"
#include "io/remove_tree.hpp"
#include "io/temp_dir.hpp"
#include "suite/check.hpp"
#include "suite/config.hpp"
#include "suite/rerun.hpp"
#include "proc/live_work.hpp"
#include "proc/teardown.hpp"
#include "text/debug_form.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace fs = std::filesystem;

namespace {

// splitmix64: tiny, fast and good enough to spread temporary names.
class NameGenerator {
 public:
  explicit NameGenerator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, bound): multiply-shift with rejection of the biased low range.
  std::uint32_t below(std::uint32_t bound) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
    for (;;) {
      const std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
      if (static_cast<std::uint32_t>(product) >= threshold) return static_cast<std::uint32_t>(product >> 32);
    }
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view NAME_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NAME_LETTERS = 6;
constexpr int MAX_ATTEMPTS = 65536;
constexpr int RESEED_BEFORE_ATTEMPT = 3;  // zero-based: before the fourth attempt

// The per-thread generator that seeds each creation's private one. Seeded once per thread
// from the OS source, or from the clock and thread identity where that source fails.
std::uint64_t thread_seed() {
  thread_local NameGenerator seeder([] {
    if (const std::optional<std::uint64_t> seed = io::random_u64()) return *seed;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  }());
  return seeder.next();
}

std::string draw_name(NameGenerator& generator) {
  std::string name = ".tmp";
  for (int i = 0; i < NAME_LETTERS; ++i) {
    name += NAME_ALPHABET[generator.below(static_cast<std::uint32_t>(NAME_ALPHABET.size()))];
  }
  return name;
}

proc::IoStatus create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return proc::IoError::from_error_code(ec, io::path_text(dir));
  return io::Unit{};
}

constexpr std::string_view SENTINEL_FILE = "last-seen-version.json";
constexpr std::string_view CHANGELOG_FILE = "CHANGELOG.md";

// {"version":"<version>"} with the version inserted unescaped.
std::string sentinel_text(std::string_view version) {
  std::string out = "{\"version\":\"";
  out += version;
  out += "\"}";
  return out;
}

// Every fixture write holds the live-work lock. Once proc::end_live_work() has removed the
// Sandbox, the next write blocks for good instead of bringing the root back through
// create_directories; and no write adds entries to a tree while the clean-up removes it.
template <typename Steps>
void write_fixture(Steps steps) {
  proc::IoStatus written = [&] {
    const proc::LiveWorkLock live;
    return steps();
  }();
  unwrap(std::move(written));
}

void write_perch_with(const fs::path& home, std::string_view identifier, PerchMode mode) {
  const fs::path dir = home / "vrinery" / io::utf8_path(identifier);
  const std::string record = perch_record(identifier, mode, io::process_id());
  write_fixture([&]() -> proc::IoStatus {
    if (proc::IoStatus made = create_dir_all(dir); !made.ok()) return made;
    if (proc::IoStatus ready = write_file(dir / "ready", ""); !ready.ok()) return ready;
    return write_file(dir / "info.json", record);
  });
}

const auto& GUARDED_NAMES = ENV_GUARD_VARIABLES;

void restore_variables(const std::optional<std::string> (&saved)[3]) {
  // Restoring cannot fail the case: errors are ignored here.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      static_cast<void>(io::set_env(GUARDED_NAMES[i], *saved[i]));
    } else {
      static_cast<void>(io::unset_env(GUARDED_NAMES[i]));
    }
  }
}

void set_variable(const char* name, const std::string& value) {
  if (const std::error_code set = io::set_env(name, value)) {
    const proc::IoError error = proc::IoError::from_error_code(set);
    fail("failed to set environment variable `{}` to `{}`: {}", text::debug_form(name), text::debug_form(value),
         plain_form(error));
  }
}

void remove_variable(const char* name) {
  if (const std::error_code removed = io::unset_env(name)) {
    const proc::IoError error = proc::IoError::from_error_code(removed);
    fail("failed to remove environment variable `{}`: {}", text::debug_form(name), plain_form(error));
  }
}

// Creates the lock file of the sandbox `root`, locked, with its record (SANDBOX_LOCK_RECORD,
// the pid, and "keep" while sandboxes are kept).
io::Result<io::UniqueFd> make_lock_file(const std::string& root, bool keeping) {
  std::string record(SANDBOX_LOCK_RECORD);
  record += "pid " + std::to_string(io::process_id()) + "\n";
  if (keeping) record += "keep\n";
  return io::make_lock_file(io::utf8_path(proc::lock_file_of(root)), record);
}

}  // namespace

// ---- Sandbox ----------------------------------------------------------------------------

proc::IoResult<Sandbox> Sandbox::create() {
  // The base is not checked first: a missing base, one that is no directory or one that
  // cannot be written all end at the mkdir, whose error names the path it tried.
  fs::path base = io::utf8_path(io::temp_directory());
  std::error_code unknown_cwd;
  if (!base.is_absolute()) {
    fs::path absolute = fs::absolute(base, unknown_cwd);
    if (!unknown_cwd) base = std::move(absolute);
  }
  proc::IoResult<Sandbox> made = create_in(base);
  // A relative base under a working directory that cannot be told (it was removed) fails
  // at the mkdir. Should the mkdir succeed all the same, the root would not be absolute:
  // the error of finding the working directory ends the creation then, naming that path.
  if (made.ok() && unknown_cwd) {
    return proc::IoError::from_error_code(unknown_cwd, io::path_text(made.value().root()));
  }
  return made;
}

proc::IoResult<Sandbox> Sandbox::create_in(const fs::path& base, std::function<std::string()> draw) {
  NameGenerator generator(thread_seed());
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    // Three collisions in a row hint at a predictable seed; the old generator stays when
    // the OS source fails.
    if (attempt == RESEED_BEFORE_ATTEMPT) {
      if (const std::optional<std::uint64_t> seed = io::random_u64()) generator = NameGenerator(*seed);
    }
    fs::path path = base / io::utf8_path(draw ? draw() : draw_name(generator));
    // Made and registered in one hold of the lock: proc::end_live_work() either removes it or
    // has already run, and then this blocks for good before anything is made.
    proc::LiveWorkLock live;
    // A kept sandbox outlives the run, in a directory others may share.
    const bool keeping = config().keep != KeepSandboxes::none;
    // The lock file first, locked and filled before the directory exists: a directory of
    // the suite never lacks it while it is live.
    const std::string text = io::path_text(path);
    io::Result<io::UniqueFd> lock = make_lock_file(text, keeping);
    std::error_code made_error = lock ? io::make_directory(path, keeping ? 0700 : 0777) : lock.error();
    if (!made_error) {
      live.add_directory(text, std::move(lock.value()));
      Sandbox made(std::move(path));
      if (keeping) made.kept_ = track_kept_sandbox(text);
      return made;
    }
    if (lock) io::remove_file(io::utf8_path(proc::lock_file_of(text)));
    if (made_error != std::errc::file_exists) return proc::IoError::from_error_code(made_error, text);
  }
  return proc::IoError::custom(proc::ErrorKind::AlreadyExists, "too many temporary files exist", io::path_text(base));
}

Sandbox::Sandbox(Sandbox&& other) noexcept
    : root_(std::exchange(other.root_, fs::path())), kept_(std::exchange(other.kept_, nullptr)) {}

Sandbox::~Sandbox() {
  if (root_.empty()) return;
  // Kept or removed with the rest of its case's sandboxes when the case ends.
  if (kept_ != nullptr) {
    kept_sandbox_destroyed(kept_);
    return;
  }
  proc::LiveWorkLock live;
  // What vrin left goes too, also directories it made unreadable; what cannot go is named,
  // and changes nothing of the case's verdict.
  const std::string text = io::path_text(root_);
  proc::remove_sandbox(text);
  live.remove_directory(text);
}

// ---- EnvGuard ---------------------------------------------------------------------------

EnvGuard::EnvGuard(const fs::path& product_home, const fs::path& plugin_root,
                   std::optional<std::string_view> current_version) {
  for (int i = 0; i < 3; ++i) {
    saved_[i] = io::env_value(GUARDED_NAMES[i]);
  }
  // The destructor does not run for a constructor that fails, so put back what was
  // changed before passing the failure on.
  try {
    set_variable(GUARDED_NAMES[0], io::path_text(product_home));
    set_variable(GUARDED_NAMES[1], io::path_text(plugin_root));
    if (current_version) {
      set_variable(GUARDED_NAMES[2], std::string(*current_version));
    } else {
      remove_variable(GUARDED_NAMES[2]);
    }
  } catch (...) {
    restore_variables(saved_);
    throw;
  }
}

EnvGuard::~EnvGuard() { restore_variables(saved_); }

// ---- Fixture files ----------------------------------------------------------------------

const std::string_view CHANGELOG_FIXTURE =
    "# Changelog\n"
    "\n"
    "## [1.10.10] - 2026-05-16\n"
    "\n"
    "- Multi-step test entry for 1.10.10.\n"
    "\n"
    "## [1.10.9] - 2026-05-15\n"
    "\n"
    "- Entry for 1.10.9.\n"
    "\n"
    "## [1.10.8] - 2026-05-14\n"
    "\n"
    "- Entry for 1.10.8.\n"
    "\n"
    "## [1.10.7] - 2026-05-13\n"
    "\n"
    "- Entry for 1.10.7.\n"
    "\n"
    "## [1.10.6] - 2026-05-12\n"
    "\n"
    "- Entry for 1.10.6.\n"
    "\n"
    "## [1.10.5] - 2026-05-11\n"
    "\n"
    "- Entry for 1.10.5.\n";

std::string perch_record(std::string_view identifier, PerchMode mode, unsigned long pid) {
  struct ModeFields {
    std::string_view mode;
    std::string_view session;
    std::string_view state;
  };
  constexpr ModeFields FIELDS[] = {
      {"listen", "test-session", "listener"},
      {"live", "test-session-live", "live"},
      {"psyche", "test-session-psyche", "psyche"},
  };
  const ModeFields& fields = FIELDS[static_cast<std::size_t>(mode)];
  // The record holds the pid as the 32-bit number a process id is.
  const auto pid_number = static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid));
  return text::json::to_compact(text::json::Object{
      {"vrin_id", identifier},
      {"started", "2026-05-17 00:00:00 PDT"},
      {"pid", pid_number},
      {"parent_pid", pid_number},
      {"mode", fields.mode},
      {"session_id", fields.session},
      {"state", fields.state},
      {"project_history", text::json::Array{}},
  });
}

void write_perch(const fs::path& home, std::string_view identifier) {
  write_perch_with(home, identifier, PerchMode::listen);
}

void write_live_and_psyche_perches(const fs::path& home, std::string_view identifier) {
  write_perch_with(home, identifier, PerchMode::live);
  write_perch_with(home, std::string(identifier) + "-psyche", PerchMode::psyche);
}

void write_changelog(const fs::path& plugin_root) {
  write_fixture([&] { return write_file(plugin_root / CHANGELOG_FILE, CHANGELOG_FIXTURE); });
}

void write_sentinel(const fs::path& home, std::string_view version) {
  write_raw_sentinel(home, sentinel_text(version));
}

void write_raw_sentinel(const fs::path& home, std::string_view text) {
  write_fixture([&] { return write_file(home / SENTINEL_FILE, text); });
}

std::optional<std::string> read_sentinel(const fs::path& home) {
  io::Result<std::string> content = io::read_file(home / SENTINEL_FILE);
  if (!content.ok() || !text::is_valid_utf8(content.value())) return std::nullopt;
  return std::move(content.value());
}

proc::IoStatus write_file(const fs::path& path, std::string_view bytes) {
  io::Result<io::UniqueFd> opened = io::open_file(path, io::Create::truncate, 0666);
  if (!opened) return proc::IoError::from_error_code(opened.error(), io::path_text(path));
  io::UniqueFd fd = std::move(opened).value();
  std::error_code error = io::write_all(fd.get(), bytes);
  // A delayed write error (full disk, network file system) shows only at the close.
  if (const std::error_code closed = fd.close(); !error) error = closed;
  if (error) return proc::IoError::from_error_code(error, io::path_text(path));
  return io::Unit{};
}

bool is_sandbox_lock_name(std::string_view name) {
  constexpr std::string_view PREFIX = ".tmp";
  constexpr std::size_t LETTERS = 6;
  if (name.size() != PREFIX.size() + LETTERS + proc::LOCK_FILE_SUFFIX.size() || !name.starts_with(PREFIX) ||
      !name.ends_with(proc::LOCK_FILE_SUFFIX)) {
    return false;
  }
  for (const char c : name.substr(PREFIX.size(), LETTERS)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace suite
