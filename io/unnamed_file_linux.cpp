#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "io/unnamed_file.hpp"

namespace io {

UniqueFd make_unnamed_file(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // A file system without unnamed files: the name lives only until the next call.
  std::string name = directory + "/.spool-XXXXXX";
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (fd) ::unlink(name.c_str());
  return fd;
}

}  // namespace io
