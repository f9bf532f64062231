#pragma once
// One directory's entries as a watch compares them, and the files the process holds open.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <time.h>

namespace io {

enum class EntryType { unknown, file, directory, link, pipe, socket, device };

// One entry of a directory, its link not followed.
struct DirectoryEntry {
  std::string name;
  EntryType type = EntryType::unknown;  // unknown: gone before it could be looked at
  std::int64_t size = 0;
  struct timespec modified {};
  std::uint64_t device = 0;  // the device (the volume on Windows) and the file's number on it
  std::uint64_t inode = 0;
};

// The entries of the directory `dir` (not a walk), names in byte order, links not followed;
// none when it cannot be listed.
std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& dir);

// The device and file number of each regular file this process holds open (its standard
// streams redirected to files, a log file); on Windows those of its standard streams and of
// the files it made to write with io::open_file.
std::vector<std::pair<std::uint64_t, std::uint64_t>> open_files();

}  // namespace io
