#include "suite/sweep.hpp"

#include <ctime>
#include <filesystem>
#include <string_view>

#include "io/directory_list.hpp"
#include "io/lock_file.hpp"
#include "io/notice.hpp"
#include "io/os.hpp"
#include "io/temp_dir.hpp"
#include "proc/live_work.hpp"
#include "suite/fixture.hpp"

namespace suite {

// Windows: the temporary directory is the user's own (%TEMP%), and a junction or link in a
// sandbox's place is removed as an entry, never followed (io::remove_tree).
void sweep_dead_sandboxes() {
  const std::string base = io::temp_directory();
  const std::optional<std::vector<io::DirectoryEntry>> entries = io::list_directory(base);
  if (!entries) return;
  for (const io::DirectoryEntry& entry : *entries) {
    if (entry.type != io::EntryType::file || !is_sandbox_lock_name(entry.name)) continue;
    const std::filesystem::path lock_path = io::utf8_path(base) / io::utf8_path(entry.name);
    // Held: a live run.
    io::Result<io::UniqueFd> lock = io::take_lock_file(lock_path);
    if (!lock) continue;
    io::Result<std::string> record = io::read_all(lock.value().get());
    // Empty: a run made it a moment ago and has not locked it yet. Anything else but the
    // suite's record: not the suite's.
    if (!record || !std::string_view(record.value()).starts_with(SANDBOX_LOCK_RECORD)) continue;
    const bool kept = record.value().find("\nkeep\n") != std::string::npos;
    const std::string sandbox_name = entry.name.substr(0, entry.name.size() - proc::LOCK_FILE_SUFFIX.size());
    const std::filesystem::path sandbox_path = io::utf8_path(base) / io::utf8_path(sandbox_name);
    const std::string sandbox = io::path_text(sandbox_path);
    std::error_code missing;
    if (!kept && std::filesystem::symlink_status(sandbox_path, missing).type() !=
                     std::filesystem::file_type::not_found) {
      const long long age = static_cast<long long>(std::time(nullptr)) - entry.modified.tv_sec;
      io::add_notice(swept_notice(sandbox, age, io::remove_tree(sandbox)));
    }
    io::remove_file(lock_path);
  }
}

}  // namespace suite
