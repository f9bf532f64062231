/*
 * Lists a directory and the process's open files through Win32 handles. describe() serves both: it
 * turns a handle into type, size, time and file number, for names found in a directory and, by way
 * of add_file(), for standard streams and noted descriptors. The noted descriptors sit in one list
 * behind one mutex, and an owner must have its descriptor forgotten before closing it.
 */
#include "io/directory_list.hpp"

#include <io.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "io/windows.hpp"

namespace io {

namespace {

// 100 ns intervals since 1601 to a time since 1970.
struct timespec time_of(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // The constant is the start of 1970 in ticks since 1601: 15000000 ticks beyond it give 1 second
  // and 500000000 nanoseconds.
  const std::uint64_t since_1970 = ticks - 116444736000000000ULL;
  struct timespec at {};
  at.tv_sec = static_cast<time_t>(since_1970 / 10000000);
  at.tv_nsec = static_cast<long>(since_1970 % 10000000 * 100);
  return at;
}

bool describe(HANDLE file, DirectoryEntry& entry) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  // Tested first, since a link to a directory carries the directory attribute as well.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry.type = EntryType::link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.type = EntryType::directory;
  } else {
    entry.type = ::GetFileType(file) == FILE_TYPE_DISK ? EntryType::file : EntryType::device;
  }
  entry.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  entry.modified = time_of(info.ftLastWriteTime);
  entry.device = info.dwVolumeSerialNumber;
  entry.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& dir) {
  const std::wstring wide_dir = widen(dir);
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW((wide_dir + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  // The first entry arrives with the search handle, so the body runs before FindNextFileW;
  // `continue` still passes through that call and moves on.
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    DirectoryEntry entry;
    entry.name = narrow(name);
    // An entry gone between the listing and its look is listed without its details.
    const UniqueHandle file(::CreateFileW((wide_dir + L"\\" + std::wstring(name)).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (file) describe(file.get(), entry);
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

namespace {

std::mutex own_lock;
// Allocated once and never destroyed, so an owner that closes its descriptor during static
// destruction still finds the list.
std::vector<int>& own_descriptors() {
  static auto* const fds = new std::vector<int>;
  return *fds;
}

void add_file(HANDLE file, std::vector<std::pair<std::uint64_t, std::uint64_t>>& files) {
  DirectoryEntry entry;
  if (file != nullptr && file != INVALID_HANDLE_VALUE && ::GetFileType(file) == FILE_TYPE_DISK &&
      describe(file, entry)) {
    files.emplace_back(entry.device, entry.inode);
  }
}

}  // namespace

void note_own_descriptor(int fd) {
  const std::lock_guard<std::mutex> hold(own_lock);
  own_descriptors().push_back(fd);
}

// Comes before the close: afterwards another thread could be given the same number and note it,
// and this would erase the new note.
void forget_own_descriptor(int fd) {
  const std::lock_guard<std::mutex> hold(own_lock);
  std::erase(own_descriptors(), fd);
}

// above_standard() asks this so that the duplicate of a noted descriptor is noted too.
bool is_own_descriptor(int fd) {
  const std::lock_guard<std::mutex> hold(own_lock);
  return std::ranges::find(own_descriptors(), fd) != own_descriptors().end();
}

// Windows lists no descriptors: the standard streams, and the files the suite made to write.
std::vector<std::pair<std::uint64_t, std::uint64_t>> open_files() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) add_file(::GetStdHandle(which), files);
  // Held through the loop: an owner closing a noted descriptor waits in forget_own_descriptor(),
  // so the handle stays open while it is described.
  const std::lock_guard<std::mutex> hold(own_lock);
  for (const int fd : own_descriptors()) add_file(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), files);
  return files;
}

}  // namespace io
