/*
 * Turns errno values and hand-made failures into IoError values and renders them as text. An error
 * is built in one of two ways: from an errno, whose kind is looked up in a table, or from a kind
 * and message chosen by the caller. Both text forms tell the two apart by the code alone, where 0
 * means hand-made. System text is not stored in the error but fetched when it is formatted, and a
 * path, if present, is added around or after the bare form.
 */
#include "suite/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "text/debug_form.hpp"

namespace suite {

// The views point at string literals, so they stay valid for the whole program. The switch has no
// default label, which lets a compiler warn when an enumerator has no case here.
std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::HostUnreachable: return "HostUnreachable";
    case ErrorKind::NetworkUnreachable: return "NetworkUnreachable";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::NetworkDown: return "NetworkDown";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::NotADirectory: return "NotADirectory";
    case ErrorKind::IsADirectory: return "IsADirectory";
    case ErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case ErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case ErrorKind::FilesystemLoop: return "FilesystemLoop";
    case ErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::StorageFull: return "StorageFull";
    case ErrorKind::NotSeekable: return "NotSeekable";
    case ErrorKind::QuotaExceeded: return "QuotaExceeded";
    case ErrorKind::FileTooLarge: return "FileTooLarge";
    case ErrorKind::ResourceBusy: return "ResourceBusy";
    case ErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case ErrorKind::Deadlock: return "Deadlock";
    case ErrorKind::CrossesDevices: return "CrossesDevices";
    case ErrorKind::TooManyLinks: return "TooManyLinks";
    case ErrorKind::InvalidFilename: return "InvalidFilename";
    case ErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::Other: return "Other";
    case ErrorKind::Uncategorized: return "Uncategorized";
  }
  // Reached only for a value that matches no enumerator above; without it such a value would run
  // off the end of the function, which is undefined behaviour.
  return "Uncategorized";
}

// Many-to-one and total: every int gets a kind. InvalidData, WriteZero, UnexpectedEof and Other
// have no errno here, so they can only come from a caller that names them.
ErrorKind kind_of_errno(int code) {
  switch (code) {
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EBUSY: return ErrorKind::ResourceBusy;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case EDEADLK: return ErrorKind::Deadlock;
    case EDQUOT: return ErrorKind::QuotaExceeded;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case EINTR: return ErrorKind::Interrupted;
    case EINVAL: return ErrorKind::InvalidInput;
    case EISDIR: return ErrorKind::IsADirectory;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case ENOENT: return ErrorKind::NotFound;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case ENOSPC: return ErrorKind::StorageFull;
    case ENOSYS: return ErrorKind::Unsupported;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ESPIPE: return ErrorKind::NotSeekable;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EXDEV: return ErrorKind::CrossesDevices;
    // Two codes share one kind; the number kept in the error still tells them apart in the printed
    // text.
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    // A separate EWOULDBLOCK label would be a duplicate case and would not compile.
    case EAGAIN: return ErrorKind::WouldBlock;  // EWOULDBLOCK has the same value here
    default: return ErrorKind::Uncategorized;
  }
}

// The code should be non-zero, because the text forms read 0 as a hand-made error and would print
// the message, which is not set here.
IoError IoError::from_errno(int code, std::optional<std::string> path) {
  IoError error;
  error.code = code;
  error.kind = kind_of_errno(code);
  error.path = std::move(path);
  return error;
}

// Sets no code, so the text forms depend on the field's default being 0 to choose the message.
IoError IoError::custom(ErrorKind kind, std::string message, std::optional<std::string> path) {
  IoError error;
  error.kind = kind;
  error.message = std::move(message);
  error.path = std::move(path);
  return error;
}

namespace {

// The system's own text for `code`; strerror_r keeps this safe on worker threads.
std::string system_message(int code) {
  // Local to the call, so the text has to be copied into a string before returning. A longer
  // message would be cut to fit.
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

std::string bare_debug_form(const IoError& error) {
  // Zero selects the stored message; any other code ignores it and asks the system for the text.
  if (error.code == 0) {
    return "Custom { kind: " + std::string(kind_name(error.kind)) + ", error: " + text::debug_form(error.message) +
           " }";
  }
  return "Os { code: " + std::to_string(error.code) + ", kind: " + std::string(kind_name(error.kind)) +
         ", message: " + text::debug_form(system_message(error.code)) + " }";
}

std::string bare_plain_form(const IoError& error) {
  // The kind is not shown in this form, so an empty message gives an empty result.
  if (error.code == 0) return error.message;
  // On Linux, code 2 gives "No such file or directory (os error 2)" in the C locale.
  return system_message(error.code) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace

std::string debug_form(const IoError& error) {
  // Tests for presence, not content: a path that is set but empty still gets the PathError
  // wrapper.
  if (!error.path) return bare_debug_form(error);
  return "PathError { path: " + text::debug_form(*error.path) + ", err: " + bare_debug_form(error) + " }";
}

std::string plain_form(const IoError& error) {
  if (!error.path) return bare_plain_form(error);
  return bare_plain_form(error) + " at path " + text::debug_form(*error.path);
}

}  // namespace suite
