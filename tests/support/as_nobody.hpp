#pragma once
// Running programs of the build as the unprivileged user "nobody" (for tests run as root, where
// modes do not bind root itself): copies of the programs in a directory of the test's own that
// nobody can reach, wherever the checkout lies (under a 0700 directory too), removed with the
// copies afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

// setpriv as nobody, without supplementary groups; the command to run follows.
inline const std::vector<std::string> AS_NOBODY = {"/usr/bin/setpriv", "--reuid", "nobody", "--regid", "nogroup",
                                                  "--clear-groups"};

// Copies of `programs` (executables and scripts, their modes kept) in a fresh directory of
// mode 0755 in the system temporary directory, when this process is root. unreachable() names what nobody still cannot
// execute (the copies' directory lies under one that nobody may not enter, setpriv is
// missing, no user nobody exists); a test that meets it skips, naming it.
class NobodysCopies {
 public:
  // Copies nothing unless this process is root.
  explicit NobodysCopies(const std::vector<std::filesystem::path>& programs) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) return;
    dir_.emplace("vcl-nobodys-copies");
    if (dir().empty()) {
      unreachable_ = "a directory for copies in " + fs::temp_directory_path().string() + " (not made)";
      return;
    }
    std::error_code error;
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, error);
    for (const fs::path& program : programs) {
      const fs::path copy = dir() / program.filename();
      if (!error) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
      if (!error) {
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec, error);
      }
      if (error) {
        unreachable_ = program.string() + " (cannot be copied to " + copy.string() + ": " + error.message() + ")";
        return;
      }
      copies_.emplace_back(program, copy);
    }
    // Asked of nobody itself: every directory above the copies must let it through.
    std::vector<std::string> args(AS_NOBODY.begin() + 1, AS_NOBODY.end());
    args.insert(args.end(), {"/bin/sh", "-c", "for f; do [ -x \"$f\" ] || { printf %s \"$f\"; exit 1; }; done", "sh"});
    for (const auto& [program, copy] : copies_) args.push_back(copy.string());
    if (::access(AS_NOBODY.front().c_str(), X_OK) != 0) {
      unreachable_ = AS_NOBODY.front() + " (missing)";
      return;
    }
    const ChildRun probe = run_child({.program = AS_NOBODY.front(), .args = args});
    if (probe.code != 0) {
      unreachable_ = (probe.out.empty() ? "setpriv as nobody: " + probe.err : probe.out + " (not executable by nobody)");
    }
  }

  // Empty when nobody can execute every copy; else what it could not reach.
  const std::string& unreachable() const { return unreachable_; }
  // The directory of the copies (mode 0755).
  const std::filesystem::path& dir() const { return dir_ ? dir_->path() : NONE; }
  // The copy of `program`, as a string for argument vectors.
  std::string operator[](const std::filesystem::path& program) const {
    for (const auto& [original, copy] : copies_) {
      if (original == program) return copy.string();
    }
    return program.string();
  }

 private:
  inline static const std::filesystem::path NONE;
  std::optional<TempDir> dir_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies_;
  std::string unreachable_;
};

}  // namespace test_support
