/*
 * Reads files through Win32 handles, either a bounded prefix of the file at a path or an exact
 * range of an open CRT descriptor. Both functions loop until they have what they need or the file
 * ends, since one ReadFile call may deliver less than was asked for. Failed Windows calls come
 * back as error codes.
 */
#include "io/file.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "io/windows.hpp"

namespace io {

Result<FilePrefix> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  // Backup semantics let a directory open too, so that it is told apart from a missing file.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return win_error(code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return win_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::make_error_code(std::errc::is_a_directory);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::make_error_code(std::errc::invalid_argument);

  // With a limit of 10, wanted is 11: reading 11 bytes sets cut, and the string then shrinks to
  // 10. NO_LIMIT stays as it is, as adding one would wrap to 0.
  const std::size_t wanted = limit == NO_LIMIT ? limit : limit + 1;
  const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  FilePrefix prefix;
  std::string& bytes = prefix.bytes;
  // The spare byte leaves room for the read that finds the end: a 100-byte file gets 101 bytes, so
  // the second read returns 0 without a resize.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size + 1)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled == wanted) break;
      bytes.resize(std::min(wanted, std::max(filled * 2, filled + 16 * 1024)));
    }
    // ReadFile counts in a DWORD, so each request stops at 1 GiB and the loop asks for the rest.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data() + filled, ask, &got, nullptr)) return win_error();
    if (got == 0) break;
    filled += got;
  }
  prefix.cut = filled > limit;
  bytes.resize(std::min(filled, limit));
  return prefix;
}

std::error_code read_exactly_at(int fd, std::size_t at, char* into, std::size_t count) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED where{};
    const std::uint64_t offset = at + done;
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    if (!::ReadFile(handle, into + done, ask, &got, &where)) {
      // A read that starts at the end may fail with this code instead of delivering 0 bytes; both
      // mean the range is cut short.
      if (::GetLastError() == ERROR_HANDLE_EOF) return std::make_error_code(std::errc::io_error);
      return win_error();
    }
    if (got == 0) return std::make_error_code(std::errc::io_error);
    done += got;
  }
  return {};
}

}  // namespace io
