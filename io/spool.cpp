#include "io/spool.hpp"

#include <unistd.h>

#include <cerrno>

#include "io/temp_dir.hpp"
#include "io/unnamed_file.hpp"

namespace io {

Spool::Spool(std::string bytes) {
  if (bytes.size() <= MEMORY_LIMIT || !spill(bytes)) {
    size_ = bytes.size();
    memory_ = std::move(bytes);
  }
}

Spool::Spool(Spool&& other) noexcept
    : directory_(std::move(other.directory_)),
      memory_(std::exchange(other.memory_, std::string())),
      file_(std::move(other.file_)),
      size_(std::exchange(other.size_, 0)),
      stay_in_memory_(std::exchange(other.stay_in_memory_, false)),
      lost_(std::exchange(other.lost_, {})) {}

Spool& Spool::operator=(Spool&& other) noexcept {
  if (this != &other) {
    directory_ = std::move(other.directory_);
    memory_ = std::exchange(other.memory_, std::string());
    file_ = std::move(other.file_);
    size_ = std::exchange(other.size_, 0);
    stay_in_memory_ = std::exchange(other.stay_in_memory_, false);
    lost_ = std::exchange(other.lost_, {});
  }
  return *this;
}

void Spool::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (file_) {
    // The file's offset stays at its end: reads go through pread.
    if (!write_all(file_.get(), bytes)) {
      size_ += bytes.size();
      return;
    }
    unspill();
  } else if (!stay_in_memory_ && size_ + bytes.size() > MEMORY_LIMIT && spill(bytes)) {
    return;
  }
  memory_.append(bytes);
  size_ += bytes.size();
}

bool Spool::spill(std::string_view more) {
  UniqueFd fd = make_unnamed_file(directory_.empty() ? default_directory() : directory_);
  if (!fd || write_all(fd.get(), memory_) || write_all(fd.get(), more)) {
    stay_in_memory_ = true;
    return false;
  }
  file_ = std::move(fd);
  std::string().swap(memory_);
  size_ += more.size();
  return true;
}

void Spool::unspill() {
  std::string bytes;
  if (auto ec = read_at(0, size_, bytes)) {
    lost_ = ec;
    bytes.clear();
  }
  memory_ = std::move(bytes);
  file_.reset();
  stay_in_memory_ = true;
}

std::error_code Spool::read_at(std::size_t at, std::size_t count, std::string& into) const {
  into.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(file_.get(), into.data() + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // The file holds every byte the spool counted; an early end means it was cut short.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string Spool::copy(std::size_t at, std::size_t count) const {
  std::string out;
  const std::error_code ec = for_each_piece(
      [&](std::string_view piece) {
        out.append(piece);
        return std::error_code();
      },
      at, count);
  if (ec) out.clear();
  return out;
}

const std::string& Spool::default_directory() {
  // The directory sandboxes are made in too. When it is unusable (missing, not a directory,
  // read-only) no file can be made there, and the bytes stay in memory.
  static const std::string directory = temp_directory();
  return directory;
}

}  // namespace io
