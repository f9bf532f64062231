#include "io/program_image.hpp"

namespace io {

// Windows maps an image's pages as they are touched and offers no advice to take them at once.
bool map_program_image() { return false; }

}  // namespace io
