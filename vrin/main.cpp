#include <string_view>
#include <vector>

#include "io/os.hpp"
#include "io/program_image.hpp"
#include "vrin/cli.hpp"

int main(int argc, char** argv) {
  // A run is over in a few milliseconds, and faulting the code in piece by piece is a large
  // part of that.
  io::map_program_image();
  // A host that stops reading must not kill the hook with SIGPIPE; a failed write is
  // handled like any other. Its output is bytes, as it wrote them.
  io::ignore_broken_pipes();
  io::prepare_standard_streams();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vrin::run_cli(args);
}
