/*
 * Builds IoError values on Windows, where an error number may come from either of two unrelated
 * sets: Windows' own codes or the C runtime's errno. from_error_code tells them apart by category.
 * A system-category value stays in `code`, takes its kind from WINDOWS_KINDS and has its text
 * fetched later through system_message; any other goes to from_errno, which stores the strerror
 * text in a custom error whose code is 0. kind_name serves both by indexing a list of names kept
 * in the enum's order.
 */
#include "proc/os_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/windows.hpp"
#include "proc/os_error_system.hpp"

namespace proc {

namespace {

// The kinds' names in the enum's order.
constexpr std::string_view KIND_NAMES[] = {
    "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
    "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
    "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
    "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
    "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable", "QuotaExceeded",
    "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock", "CrossesDevices", "TooManyLinks",
    "InvalidFilename", "ArgumentListTooLong", "Interrupted", "Unsupported", "UnexpectedEof",
    "OutOfMemory", "Other", "Uncategorized"};
// Checks the count only: two names swapped would still compile, and each would be reported for the
// other's kind.
static_assert(std::size(KIND_NAMES) == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);

// The kinds of Windows' own error codes; a code listed nowhere is Uncategorized.
struct CodeKind {
  DWORD code;
  ErrorKind kind;
};
// Pairs rather than one row a kind, since several codes may share one, as four do for NotFound.
// The search stops at the first match, so a second row for the same code would never be reached.
constexpr CodeKind WINDOWS_KINDS[] = {
    {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
    {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
    {ERROR_INVALID_DRIVE, ErrorKind::NotFound},
    {ERROR_BAD_NETPATH, ErrorKind::NotFound},
    {ERROR_ACCESS_DENIED, ErrorKind::PermissionDenied},
    {ERROR_SHARING_VIOLATION, ErrorKind::ResourceBusy},
    {ERROR_LOCK_VIOLATION, ErrorKind::ResourceBusy},
    {ERROR_BUSY, ErrorKind::ResourceBusy},
    {ERROR_FILE_EXISTS, ErrorKind::AlreadyExists},
    {ERROR_ALREADY_EXISTS, ErrorKind::AlreadyExists},
    {ERROR_BROKEN_PIPE, ErrorKind::BrokenPipe},
    {ERROR_NO_DATA, ErrorKind::BrokenPipe},
    {ERROR_DIRECTORY, ErrorKind::NotADirectory},
    {ERROR_DIR_NOT_EMPTY, ErrorKind::DirectoryNotEmpty},
    {ERROR_WRITE_PROTECT, ErrorKind::ReadOnlyFilesystem},
    {ERROR_CANT_RESOLVE_FILENAME, ErrorKind::FilesystemLoop},
    {ERROR_INVALID_PARAMETER, ErrorKind::InvalidInput},
    {ERROR_INVALID_DATA, ErrorKind::InvalidData},
    {ERROR_TIMEOUT, ErrorKind::TimedOut},
    {WAIT_TIMEOUT, ErrorKind::TimedOut},
    {ERROR_DISK_FULL, ErrorKind::StorageFull},
    {ERROR_HANDLE_DISK_FULL, ErrorKind::StorageFull},
    {ERROR_SEEK_ON_DEVICE, ErrorKind::NotSeekable},
    {ERROR_NOT_ENOUGH_QUOTA, ErrorKind::QuotaExceeded},
    {ERROR_FILE_TOO_LARGE, ErrorKind::FileTooLarge},
    {ERROR_NOT_SAME_DEVICE, ErrorKind::CrossesDevices},
    {ERROR_TOO_MANY_LINKS, ErrorKind::TooManyLinks},
    {ERROR_INVALID_NAME, ErrorKind::InvalidFilename},
    {ERROR_FILENAME_EXCED_RANGE, ErrorKind::InvalidFilename},
    {ERROR_BAD_PATHNAME, ErrorKind::InvalidFilename},
    {ERROR_OPERATION_ABORTED, ErrorKind::Interrupted},
    {ERROR_NOT_SUPPORTED, ErrorKind::Unsupported},
    {ERROR_CALL_NOT_IMPLEMENTED, ErrorKind::Unsupported},
    {ERROR_HANDLE_EOF, ErrorKind::UnexpectedEof},
    {ERROR_NOT_ENOUGH_MEMORY, ErrorKind::OutOfMemory},
    {ERROR_OUTOFMEMORY, ErrorKind::OutOfMemory},
};

// Takes only Windows' own codes, never an errno. Code 0 has no row and so is Uncategorized without
// a special case.
ErrorKind kind_of_windows_code(DWORD code) {
  for (const CodeKind& row : WINDOWS_KINDS) {
    if (row.code == code) return row.kind;
  }
  return ErrorKind::Uncategorized;
}

}  // namespace

// The cast undoes the one to int: a code above INT_MAX, held as a negative number, becomes the
// same DWORD again.
std::string system_message(int code) { return io::win_message(static_cast<DWORD>(code)); }

std::string_view kind_name(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A value outside the enum gets the fallback instead of a read past the list.
  return index < std::size(KIND_NAMES) ? KIND_NAMES[index] : "Uncategorized";
}

// The C runtime's errno values, which its functions and the standard library's generic
// errors carry.
ErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES: case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EPIPE: return ErrorKind::BrokenPipe;
    // A lock another handle holds, among others. The C runtime gives EWOULDBLOCK a value
    // of its own.
    case EAGAIN: return ErrorKind::WouldBlock;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, because equal ones would be a duplicate case
    // label.
    case EWOULDBLOCK: return ErrorKind::WouldBlock;
#endif
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ENOSPC: return ErrorKind::StorageFull;
    case ESPIPE: return ErrorKind::NotSeekable;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EBUSY: return ErrorKind::ResourceBusy;
    case EXDEV: return ErrorKind::CrossesDevices;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EINTR: return ErrorKind::Interrupted;
    case ENOSYS: return ErrorKind::Unsupported;
    case ENOMEM: return ErrorKind::OutOfMemory;
    // Zero and errnos without a case above, such as ECONNREFUSED, end here.
    default: return ErrorKind::Uncategorized;
  }
}

// On Windows the code of an Os error is Windows' own (GetLastError), and its text is
// FormatMessageW's.
IoError IoError::from_errno(int code, std::optional<std::string> path) {
  // The errno is not kept in `code`, because system_message would look it up as a Windows code:
  // EACCES is 13, and Windows' 13 is ERROR_INVALID_DATA. As a custom error it keeps its own text,
  // and the forms print no number for it.
  IoError error = custom(kind_of_errno(code), std::strerror(code), std::move(path));
  return error;
}

IoError IoError::from_error_code(const std::error_code& error, std::optional<std::string> path) {
  // The same number means different things by category: 32 is ERROR_SHARING_VIOLATION in the
  // system category, giving ResourceBusy, but EPIPE as an errno, giving BrokenPipe.
  if (error.category() != std::system_category()) return from_errno(error.value(), std::move(path));
  IoError os;
  // `message` stays empty, as the forms ask system_message for the text whenever `code` is not 0.
  os.code = error.value();
  os.kind = kind_of_windows_code(static_cast<DWORD>(error.value()));
  os.path = std::move(path);
  return os;
}

}  // namespace proc
