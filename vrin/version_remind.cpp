#include "vrin/version_remind.hpp"


#include <filesystem>
#include <system_error>

#include "io/os.hpp"
#include "text/render.hpp"
#include "vrin/atomic_file.hpp"
#include "vrin/home.hpp"
#include "vrin/semver.hpp"

namespace vrin {

namespace {

int fail(const std::string& message) {
  print(io::STANDARD_ERROR, message);
  return 1;
}

}  // namespace

int run_version_remind(std::string_view version) {
  const VersionParse parsed = parse_version(version);
  if (!parsed) {
    // The argument is shown shortened: it may be anything a caller pasted.
    return fail(text::render("error: `{}` is not a valid semver version: {}\n",
                             shorten_for_message(version), parsed.error()));
  }
  const std::optional<std::filesystem::path> home = product_home();
  if (!home) return fail("error: ZOR_HOME is not set; cannot record the version\n");

  // hook-idle reads, compares and records the Sentinel in one turn on the home's lock; a
  // write between its read and its record would be lost, so this write takes a turn too.
  // A home that cannot be opened for the lock cannot be locked by hook-idle either, which
  // then never writes there: the write goes ahead and reports its own error, if any.
  const io::Result<io::UniqueFd> turn = lock_home(*home, LOCK_PATIENCE);
  if (!turn && turn.error() == std::errc::timed_out) {
    return fail(lock_timeout_message("version-remind", *home, "the version is not recorded"));
  }
  const std::filesystem::path target = *home / SENTINEL_FILE;
  if (const std::error_code error = replace_file(target, sentinel_json(version))) {
    return fail(text::render("error: cannot write {}: {}\n", io::path_text(target), error.message()));
  }
  return 0;
}

}  // namespace vrin
