#pragma once
// Errors of file, directory and process operations, as values a case can turn into a check.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "io/result.hpp"

namespace proc {

// Error kinds named in diagnostic forms ("NotFound", "PermissionDenied", ...).
enum class ErrorKind {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
  NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
  NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
  DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
  InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable, QuotaExceeded,
  FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices, TooManyLinks,
  InvalidFilename, ArgumentListTooLong, Interrupted, Unsupported, UnexpectedEof,
  OutOfMemory, Other, Uncategorized
};
std::string_view kind_name(ErrorKind kind);
ErrorKind kind_of_errno(int code);

// An operating-system error (errno) or a custom one (kind and text), optionally naming the
// path it concerns.
struct IoError {
  int code = 0;  // errno; 0 for a custom error
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // custom errors only
  std::optional<std::string> path;

  static IoError from_errno(int code, std::optional<std::string> path = std::nullopt);
  // The one conversion from the error codes of io/ (and the standard library): their value
  // is an errno, whether the category is the system one or the generic one.
  static IoError from_error_code(const std::error_code& error,
                                 std::optional<std::string> path = std::nullopt);
  static IoError custom(ErrorKind kind, std::string message,
                        std::optional<std::string> path = std::nullopt);
};

// Os { code: 2, kind: NotFound, message: "No such file or directory" }
// Custom { kind: AlreadyExists, error: "too many temporary files exist" }
// With a path: PathError { path: "/tmp/x", err: Os { ... } }
std::string debug_form(const IoError& error);
// "No such file or directory (os error 2)"; a custom error's text; with a path,
// the text followed by " at path " and the quoted path.
std::string plain_form(const IoError& error);

// A value or an IoError: what the suite's file, directory and process operations return,
// so that a case can show the error in its failure message.
template <typename T>
using IoResult = io::Result<T, IoError>;
using IoStatus = io::Status<IoError>;

}  // namespace proc
