#pragma once
// A file with no name, for the spool (io/spool.hpp): io/unnamed_file_linux.cpp makes it with
// O_TMPFILE where the file system can; io/unnamed_file_posix.cpp, and Linux without it,
// through a name removed as soon as it is made.
#include <string>

#include "io/fd.hpp"

namespace io {

// A new file with no name in `directory`, open for reading and writing, closed on exec so
// that no child inherits it; empty with errno on failure.
UniqueFd make_unnamed_file(const std::string& directory);

}  // namespace io
