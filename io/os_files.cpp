/*
 * Thin wrappers over POSIX calls for opening, renaming and locking files. A directory is locked in
 * two steps: open_directory_lock gives a descriptor, and try_lock takes the lock on it, which
 * lasts until that open description is closed or unlocked.
 */
#include "io/os.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

// The part of io/os.hpp that the stand-in uses too, apart from the rest (os.cpp), so that its
// static executable carries only these.

namespace io {

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void prepare_standard_streams() {}

Result<UniqueFd> open_file(const std::filesystem::path& path, Create how, unsigned mode) {
  // O_EXCL makes creation fail with EEXIST when the name is taken, even by a dangling link;
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == Create::truncate ? O_TRUNC : O_EXCL);
  UniqueFd fd(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
  if (!fd) return last_error();
  return fd;
}

std::error_code make_directory(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
  return {};
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  // Links are followed, so a dangling link counts as absent, as does a path that stat cannot
  // reach.
  return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<UniqueFd> open_directory_lock(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return fd;
}

std::error_code try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    // A signal may interrupt even a non-blocking call, so it is made again; only a lock held
    // through another open description gives the "try again" error.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
    return last_error();
  }
}

}  // namespace io
