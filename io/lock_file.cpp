/*
 * Ties a lock file's flock to the descriptor handed back, so the caller keeps the lock by keeping
 * that descriptor. A new file is locked before its record is written.
 */
#include "io/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace io {

Result<UniqueFd> make_lock_file(const std::filesystem::path& path, std::string_view record) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  std::error_code error;
  // A sweep that opened the file at once waits for nothing: it finds it empty and leaves it.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = last_error();
      break;
    }
  }
  if (!error) {
    // The record needs a second descriptor because the locked one is read-only. An flock belongs
    // to its own open file, so closing the writer leaves the lock in place.
    UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    error = writer ? write_all(writer.get(), record) : last_error();
    // A failed close counts only when the write succeeded; the earlier error is kept.
    if (const std::error_code closed = writer ? writer.close() : std::error_code(); !error) error = closed;
  }
  if (!error) return fd;
  ::unlink(path.c_str());
  return error;
}

Result<UniqueFd> take_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return last_error();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again) : last_error();
  }
  return fd;
}

}  // namespace io
