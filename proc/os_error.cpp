#include "proc/os_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "text/debug_form.hpp"

namespace proc {

namespace {

// One row per error kind, in the enum's order: its name in diagnostic forms and the errno
// values that map to it (0 fills unused slots). An errno listed nowhere is Uncategorized.
struct KindRow {
  ErrorKind kind;
  std::string_view name;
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
      if (code == 0) continue;
      for (std::size_t j = i + 1; j < std::size(KIND_ROWS); ++j) {
        if (std::ranges::find(KIND_ROWS[j].codes, code) != KIND_ROWS[j].codes.end()) return false;
      }
    }
  }
  return true;
}
static_assert(table_is_sound());
static_assert(std::size(KIND_ROWS) == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);

// The system's own text for `code`; strerror_r keeps this safe on worker threads.
std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

std::string bare_debug_form(const IoError& error) {
  if (error.code == 0) {
    return "Custom { kind: " + std::string(kind_name(error.kind)) + ", error: " + text::debug_form(error.message) +
           " }";
  }
  return "Os { code: " + std::to_string(error.code) + ", kind: " + std::string(kind_name(error.kind)) +
         ", message: " + text::debug_form(system_message(error.code)) + " }";
}

std::string bare_plain_form(const IoError& error) {
  if (error.code == 0) return error.message;
  return system_message(error.code) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(KIND_ROWS) ? KIND_ROWS[index].name : "Uncategorized";
}

ErrorKind kind_of_errno(int code) {
  if (code == 0) return ErrorKind::Uncategorized;
  for (const KindRow& row : KIND_ROWS) {
    if (std::ranges::find(row.codes, code) != row.codes.end()) return row.kind;
  }
  return ErrorKind::Uncategorized;
}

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

IoError IoError::custom(ErrorKind kind, std::string message, std::optional<std::string> path) {
  IoError error;
  error.kind = kind;
  error.message = std::move(message);
  error.path = std::move(path);
  return error;
}

std::string debug_form(const IoError& error) {
  if (!error.path) return bare_debug_form(error);
  return "PathError { path: " + text::debug_form(*error.path) + ", err: " + bare_debug_form(error) + " }";
}

std::string plain_form(const IoError& error) {
  if (!error.path) return bare_plain_form(error);
  return bare_plain_form(error) + " at path " + text::debug_form(*error.path);
}

}  // namespace proc
