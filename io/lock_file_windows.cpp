#include "io/lock_file.hpp"

#include <fcntl.h>
#include <io.h>

#include "io/windows.hpp"

namespace io {

namespace {

// The byte the lock covers: past any record, so that a reader of the record is never
// refused by it.
OVERLAPPED lock_place() {
  OVERLAPPED beyond{};
  beyond.Offset = MAXDWORD;
  beyond.OffsetHigh = MAXDWORD;
  return beyond;
}

// A CRT descriptor (binary, read-only) owning `file`; too_many_files_open when the runtime
// has none to spare.
Result<UniqueFd> descriptor_of(UniqueHandle& file) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return std::make_error_code(std::errc::too_many_files_open);
  file.release();
  return UniqueFd(fd);
}

}  // namespace

Result<UniqueFd> make_lock_file(const std::filesystem::path& path, std::string_view record) {
  // Deletion stays shared: the run removes its lock file while it holds it, and so may a
  // sweep that found the run dead. FILE_FLAG_OPEN_REPARSE_POINT: a link is not followed.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
    return win_error(code);
  }
  UniqueHandle file(handle);
  std::error_code error;
  OVERLAPPED beyond = lock_place();
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond)) error = win_error();
  DWORD written = 0;
  if (!error && (!::WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) ||
                 written != record.size())) {
    error = win_error();
  }
  if (!error) {
    Result<UniqueFd> fd = descriptor_of(file);
    if (fd) return fd;
    error = fd.error();
  }
  file.reset();
  ::DeleteFileW(path.c_str());
  return error;
}

Result<UniqueFd> take_lock_file(const std::filesystem::path& path) {
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return win_error();
  OVERLAPPED beyond = lock_place();
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return win_error(code);
  }
  return descriptor_of(file);
}

}  // namespace io
