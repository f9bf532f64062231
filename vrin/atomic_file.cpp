#include "vrin/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vrin {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Two runs of vrin, or two threads of one, never draw the same name: the process id keeps
// processes apart and the counter keeps calls apart; O_EXCL catches anything left over
// from a run that died, and the loop then draws again.
std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  name += '-';
  name += std::to_string(attempt);
  return target.parent_path() / name;
}

// Appends everything up to end of file; false on a read error.
bool read_to_end(int fd, std::string& content) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temporary = temporary_name(target, attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return last_error();
  }

  std::error_code error;
  if (!write_all(fd, bytes)) error = last_error();
  // close can report a delayed write error (for example on network file systems).
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = last_error();
  if (error) ::unlink(temporary.c_str());
  return error;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from stalling the open; regular files
  // ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.emplace();
    if (!read_to_end(fd, *content)) content.reset();
  }
  ::close(fd);
  return content;
}

std::string read_all(int fd) {
  std::string content;
  read_to_end(fd, content);
  return content;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vrin
