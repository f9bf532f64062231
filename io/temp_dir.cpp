#include "io/temp_dir.hpp"

#include <stdlib.h>

namespace io {

std::string temp_directory() {
  for (const char* name : TEMP_VARIABLES) {
    // secure_getenv: a program running with raised privileges does not take its temporary
    // directory from whoever started it.
    const char* value = ::secure_getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

}  // namespace io
