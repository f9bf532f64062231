#pragma once
// Bytes that are appended over a while and read back later: what a case printed, kept
// until the report that shows it. A failing case may quote tens of MiB of what vrin wrote,
// and a run keeps every case's output until its end, so past MEMORY_LIMIT the bytes move to
// an unnamed temporary file and cost disk rather than memory. Depends on POSIX only.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "io/fd.hpp"

namespace io {

// The directory a spool's file is made in, when not the default: for tests.
struct SpillTo {
  std::string directory;
};

// The file has no name (O_TMPFILE, or a name removed as soon as it is made), so nothing of
// it is left behind however the process ends. When no file can be made or written (no
// usable temporary directory, a full disk) the bytes stay in memory: a spool never loses
// what it was given. Move-only; not safe for concurrent use.
class Spool {
 public:
  // Bytes beyond this many go to the file.
  static constexpr std::size_t MEMORY_LIMIT = std::size_t{1} << 20;
  // The largest piece for_each_piece reads from the file at a time.
  static constexpr std::size_t PIECE = std::size_t{64} << 10;

  Spool() = default;
  explicit Spool(SpillTo where) : directory_(std::move(where.directory)) {}
  // A spool holding `bytes` (moved in while they fit in memory).
  explicit Spool(std::string bytes);
  // A spool moved from is empty.
  Spool(Spool&& other) noexcept;
  Spool& operator=(Spool&& other) noexcept;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void append(std::string_view bytes);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether the bytes are in memory, so that for_each_piece hands them over in one piece.
  bool in_memory() const { return !file_.valid(); }

  // Calls `visit(std::string_view)` on the bytes [at, at + count) (clipped to the spool) in
  // order: one piece when they are in memory, pieces of at most PIECE bytes from the file.
  // Returns the first error `visit` returns (std::error_code), or the error of a failed
  // read, which ends the walk.
  template <typename Visit>
  std::error_code for_each_piece(Visit&& visit, std::size_t at = 0, std::size_t count = std::string::npos) const {
    if (lost_) return lost_;
    at = std::min(at, size_);
    count = std::min(count, size_ - at);
    if (count == 0) return {};
    if (in_memory()) return visit(std::string_view(memory_).substr(at, count));
    std::string piece;
    while (count > 0) {
      if (auto ec = read_at(at, std::min(count, PIECE), piece)) return ec;
      if (auto ec = visit(std::string_view(piece))) return ec;
      at += piece.size();
      count -= piece.size();
    }
    return {};
  }

  // The bytes [at, at + count), clipped to the spool; empty after a failed read.
  std::string copy(std::size_t at = 0, std::size_t count = std::string::npos) const;

  // Where spools make their files by default: temp_directory() ($TMPDIR and its kin when
  // set and not empty, otherwise /tmp). Read once, at the first call: the process calls it
  // before any thread that changes the environment starts.
  static const std::string& default_directory();

 private:
  // Replaces `into` with `count` bytes from the file at `at`.
  std::error_code read_at(std::size_t at, std::size_t count, std::string& into) const;
  // Moves everything to a new file and appends `more`; false (nothing changed) when no file
  // could be made or written.
  bool spill(std::string_view more);
  // Brings the bytes back from a file that took no more, and keeps them in memory from now on.
  void unspill();

  std::string directory_;  // empty: default_directory()
  std::string memory_;
  UniqueFd file_;
  std::size_t size_ = 0;
  bool stay_in_memory_ = false;
  std::error_code lost_;  // set when bytes in the file could not be read back
};

}  // namespace io
