#include "io/program_image.hpp"

namespace io {

// No system call maps a program's image in at once outside Linux: the pages come as they
// are touched.
bool map_program_image() { return false; }

}  // namespace io
