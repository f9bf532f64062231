/*
 * Turns errno values into IoError values and error kinds into their names, for systems where an
 * error code is an errno. One constexpr table serves both directions: kind_name reads it by the
 * enum's value, and kind_of_errno searches its codes. Two static_asserts hold the table to the
 * enum's order and length, so a kind added before Uncategorized without its row stops the build.
 * from_error_code goes through from_errno, which sets code, kind and path but no text;
 * system_message fetches the text from io/ when asked.
 */
#include "proc/os_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "io/os.hpp"
#include "proc/os_error_system.hpp"

namespace proc {

namespace {

// One row per error kind, in the enum's order: its name in diagnostic forms and the errno
// values that map to it (0 fills unused slots). An errno listed nowhere is Uncategorized.
struct KindRow {
  ErrorKind kind;
  std::string_view name;
  // Room for two errnos a kind, as PermissionDenied needs for EACCES and EPERM; a third means a
  // longer array.
  std::array<int, 2> codes;
};

constexpr KindRow KIND_ROWS[] = {
    {ErrorKind::NotFound, "NotFound", {ENOENT}},
    {ErrorKind::PermissionDenied, "PermissionDenied", {EACCES, EPERM}},
    {ErrorKind::ConnectionRefused, "ConnectionRefused", {ECONNREFUSED}},
    {ErrorKind::ConnectionReset, "ConnectionReset", {ECONNRESET}},
    {ErrorKind::HostUnreachable, "HostUnreachable", {EHOSTUNREACH}},
    {ErrorKind::NetworkUnreachable, "NetworkUnreachable", {ENETUNREACH}},
    {ErrorKind::ConnectionAborted, "ConnectionAborted", {ECONNABORTED}},
    {ErrorKind::NotConnected, "NotConnected", {ENOTCONN}},
    {ErrorKind::AddrInUse, "AddrInUse", {EADDRINUSE}},
    {ErrorKind::AddrNotAvailable, "AddrNotAvailable", {EADDRNOTAVAIL}},
    {ErrorKind::NetworkDown, "NetworkDown", {ENETDOWN}},
    {ErrorKind::BrokenPipe, "BrokenPipe", {EPIPE}},
    {ErrorKind::AlreadyExists, "AlreadyExists", {EEXIST}},
    {ErrorKind::WouldBlock, "WouldBlock", {EAGAIN}},  // EWOULDBLOCK has the same value here
    {ErrorKind::NotADirectory, "NotADirectory", {ENOTDIR}},
    {ErrorKind::IsADirectory, "IsADirectory", {EISDIR}},
    {ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", {ENOTEMPTY}},
    {ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", {EROFS}},
    {ErrorKind::FilesystemLoop, "FilesystemLoop", {ELOOP}},
    {ErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle", {ESTALE}},
    {ErrorKind::InvalidInput, "InvalidInput", {EINVAL}},
    {ErrorKind::InvalidData, "InvalidData", {}},
    {ErrorKind::TimedOut, "TimedOut", {ETIMEDOUT}},
    {ErrorKind::WriteZero, "WriteZero", {}},
    {ErrorKind::StorageFull, "StorageFull", {ENOSPC}},
    {ErrorKind::NotSeekable, "NotSeekable", {ESPIPE}},
    {ErrorKind::QuotaExceeded, "QuotaExceeded", {EDQUOT}},
    {ErrorKind::FileTooLarge, "FileTooLarge", {EFBIG}},
    {ErrorKind::ResourceBusy, "ResourceBusy", {EBUSY}},
    {ErrorKind::ExecutableFileBusy, "ExecutableFileBusy", {ETXTBSY}},
    {ErrorKind::Deadlock, "Deadlock", {EDEADLK}},
    {ErrorKind::CrossesDevices, "CrossesDevices", {EXDEV}},
    {ErrorKind::TooManyLinks, "TooManyLinks", {EMLINK}},
    {ErrorKind::InvalidFilename, "InvalidFilename", {ENAMETOOLONG}},
    {ErrorKind::ArgumentListTooLong, "ArgumentListTooLong", {E2BIG}},
    {ErrorKind::Interrupted, "Interrupted", {EINTR}},
    {ErrorKind::Unsupported, "Unsupported", {ENOSYS}},
    {ErrorKind::UnexpectedEof, "UnexpectedEof", {}},
    {ErrorKind::OutOfMemory, "OutOfMemory", {ENOMEM}},
    {ErrorKind::Other, "Other", {}},
    {ErrorKind::Uncategorized, "Uncategorized", {}},
};

// kind_name indexes the table by the enum's value, and an errno must name one kind only.
constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < std::size(KIND_ROWS); ++i) {
    if (static_cast<std::size_t>(KIND_ROWS[i].kind) != i) return false;
    for (const int code : KIND_ROWS[i].codes) {
      // Unused slots hold 0 in many rows and would otherwise count as duplicates of each other.
      if (code == 0) continue;
      // Later rows suffice, because a pair with an earlier row was compared when that row was `i`.
      // Giving EWOULDBLOCK a row of its own would fail here, as it equals EAGAIN.
      for (std::size_t j = i + 1; j < std::size(KIND_ROWS); ++j) {
        if (std::ranges::find(KIND_ROWS[j].codes, code) != KIND_ROWS[j].codes.end()) return false;
      }
    }
  }
  return true;
}
static_assert(table_is_sound());
// The order check alone passes a table cut short at its end; the length check catches the missing
// rows.
static_assert(std::size(KIND_ROWS) == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);

}  // namespace

std::string system_message(int code) { return io::system_message(code); }

std::string_view kind_name(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A value outside the enum gets the fallback instead of a read past the table; a negative one
  // does too, since the cast makes it huge.
  return index < std::size(KIND_ROWS) ? KIND_ROWS[index].name : "Uncategorized";
}

ErrorKind kind_of_errno(int code) {
  // Without this, 0 would match the unused second slot of the first row, {ENOENT, 0}, and come out
  // as NotFound.
  if (code == 0) return ErrorKind::Uncategorized;
  for (const KindRow& row : KIND_ROWS) {
    if (std::ranges::find(row.codes, code) != row.codes.end()) return row.kind;
  }
  return ErrorKind::Uncategorized;
}

// Expects a nonzero code: the text forms take 0 for a custom error and would print `message`,
// which stays empty here.
IoError IoError::from_errno(int code, std::optional<std::string> path) {
  IoError error;
  error.code = code;
  error.kind = kind_of_errno(code);
  error.path = std::move(path);
  return error;
}

IoError IoError::from_error_code(const std::error_code& error, std::optional<std::string> path) {
  return from_errno(error.value(), std::move(path));
}

}  // namespace proc
