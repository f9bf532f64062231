#include "io/temp_dir.hpp"

#include <stdlib.h>

#include "io/host.hpp"

namespace io {

std::string temp_directory() {
  for (const char* name : TEMP_VARIABLES) {
    // A program running with raised privileges does not take its temporary directory from
    // whoever started it.
    const char* value = trusted_environment_value(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

}  // namespace io
