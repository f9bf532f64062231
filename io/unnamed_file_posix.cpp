#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "io/unnamed_file.hpp"

namespace io {

// The name lives only until the next call. mkstemp opens without close-on-exec: a child
// spawned in between would hold a file that has no name, and nothing more.
UniqueFd make_unnamed_file(const std::string& directory) {
  std::string name = directory + "/.spool-XXXXXX";
  UniqueFd fd(::mkstemp(name.data()));
  if (!fd) return fd;
  ::unlink(name.c_str());
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace io
