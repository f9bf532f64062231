// The hook-idle decision on arbitrary payload, Sentinel, changelog, current version and
// Perch record (NUL-separated, in that order; a missing field is a missing file), twice:
// decided in memory, and run as the command in-process against a temporary product home
// with standard input, output and error on files. Both must agree, the command must leave
// the Sentinel as decided, and a decision must be a block decision the host can read.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "io/fd.hpp"
#include "text/json_reader.hpp"
#include "vrin/home.hpp"
#include "vrin/hook_idle.hpp"
#include "vrin/semver.hpp"
#include "fuzz/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = text::json;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// A product home of its own for the whole fuzzing process, removed at exit. The command
// finds it through ZOR_HOME, its changelog beside the Sentinel.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fuzz::scratch_root() / "vcl-fuzz-home-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
    setenv("ZOR_HOME", path_.c_str(), 1);
    unsetenv("REZAZU_PLUGIN_ROOT");
    unsetenv("VRIN_ECHO_COMMUNE");
    // Reports of the sanitizers go to the fuzzer's own standard error even while the
    // command's is on a file.
    report_fd_ = dup(STDERR_FILENO);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd_)));
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::remove_all(io_path(), ignored);
  }

  // Where the command's standard streams go, beside the home.
  fs::path io_path() const { return path_.string() + "-io"; }

  // Empties the home, keeping the directory.
  void clear() const {
    for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int report_fd_ = -1;
};

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  check(out.good());
}

std::optional<std::string> read_file(const fs::path& path) {
  io::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  io::Result<std::string> content = io::read_all(fd.get());
  check(content.ok());
  return std::move(content).value();
}

// Points `target` (0, 1 or 2) at `file` until destroyed.
class Redirect {
 public:
  Redirect(int target, const fs::path& file, int flags) : target_(target), saved_(dup(target)) {
    io::UniqueFd fd(open(file.c_str(), flags | O_CLOEXEC, 0600));
    check(saved_.valid() && fd.valid() && dup2(fd.get(), target_) == target_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() { dup2(saved_.get(), target_); }

 private:
  int target_;
  io::UniqueFd saved_;
};

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

CommandRun run_command(const fs::path& scratch, std::string_view payload) {
  const fs::path in = scratch / "stdin";
  const fs::path out = scratch / "stdout";
  const fs::path err = scratch / "stderr";
  write_file(in, payload);
  int status;
  {
    const Redirect redirect_in(STDIN_FILENO, in, O_RDONLY);
    const Redirect redirect_out(STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC);
    const Redirect redirect_err(STDERR_FILENO, err, O_WRONLY | O_CREAT | O_TRUNC);
    status = vrin::run_hook_idle();
  }
  return {status, read_file(out).value_or(""), read_file(err).value_or("")};
}

void check_decision(const vrin::HookIdleOutcome& outcome, std::string_view current_version) {
  if (!outcome.output.empty()) {
    const json::ParseResult decision = json::parse(outcome.output);
    check(decision.ok());
    const std::string* kind = json::string_member(*decision, "decision");
    check(kind != nullptr && *kind == "block");
    check(json::string_member(*decision, "reason") != nullptr);
    check(outcome.sentinel.has_value());
  }
  if (outcome.sentinel) {
    check(vrin::parse_version(current_version).ok());
    check(*outcome.sentinel == vrin::sentinel_json(current_version));
  }
  check(outcome.diagnostics.empty() || outcome.diagnostics.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempHome home;
  static const fs::path scratch = [] {
    fs::create_directories(home.io_path());
    return home.io_path();
  }();

  const std::vector<std::string_view> fields = fuzz::split_fields(fuzz::as_text(data, size), 5);
  const auto field = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= fields.size()) return std::nullopt;
    return std::string(fields[i]);
  };

  home.clear();
  vrin::HookIdleInputs inputs;
  inputs.payload = fields[0];
  inputs.sentinel = vrin::SentinelRead(field(1));
  inputs.changelog = field(2);
  if (const std::optional<std::string> version = field(3)) {
    setenv("ZOR_OVERRIDE_PKG_VERSION", version->c_str(), 1);
  } else {
    unsetenv("ZOR_OVERRIDE_PKG_VERSION");
  }
  inputs.current_version = vrin::current_version_text();
  if (std::optional<std::string> record = field(4)) {
    const fs::path perch = home.path() / "vrinery" / "perch";
    fs::create_directories(perch);
    write_file(perch / "ready", "");
    write_file(perch / "info.json", *record);
    inputs.perch_records.push_back(std::move(*record));
  }
  if (*inputs.sentinel) write_file(home.path() / vrin::SENTINEL_FILE, **inputs.sentinel);
  if (inputs.changelog) write_file(home.path() / "CHANGELOG.md", *inputs.changelog);

  const vrin::HookIdleOutcome outcome = vrin::decide_hook_idle(inputs);
  check_decision(outcome, inputs.current_version);

  const CommandRun run = run_command(scratch, inputs.payload);
  check(run.status == 0);
  check(run.out == outcome.output);
  check(run.err == outcome.diagnostics);
  const std::optional<std::string> sentinel_after = read_file(home.path() / vrin::SENTINEL_FILE);
  check(sentinel_after == (outcome.sentinel ? outcome.sentinel : *inputs.sentinel));
  return 0;
}
