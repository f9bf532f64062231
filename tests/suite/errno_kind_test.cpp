// The kinds of proc/os_error that the C runtime's errno values name, on every platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "proc/os_error.hpp"

namespace {

TEST(CheckTest, ErrnoValuesMapToTheirKinds) {
  struct Row {
    int code;
    std::string_view kind;
  };
  // Kinds reached from two values, and values that name no kind (0 included).
  constexpr Row rows[] = {
      {.code = EPERM, .kind = "PermissionDenied"},
      {.code = EACCES, .kind = "PermissionDenied"},
      {.code = ENOENT, .kind = "NotFound"},
      {.code = EEXIST, .kind = "AlreadyExists"},
      {.code = EPIPE, .kind = "BrokenPipe"},
      {.code = ENOTDIR, .kind = "NotADirectory"},
      {.code = ENOTEMPTY, .kind = "DirectoryNotEmpty"},
      {.code = E2BIG, .kind = "ArgumentListTooLong"},
      {.code = EAGAIN, .kind = "WouldBlock"},
      {.code = EWOULDBLOCK, .kind = "WouldBlock"},
      {.code = ETXTBSY, .kind = "ExecutableFileBusy"},
      {.code = ENAMETOOLONG, .kind = "InvalidFilename"},
      {.code = ENOMEM, .kind = "OutOfMemory"},
      {.code = EPROTO, .kind = "Uncategorized"},
      {.code = 0, .kind = "Uncategorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(proc::kind_name(proc::kind_of_errno(row.code)), row.kind);
  }
}

}  // namespace
