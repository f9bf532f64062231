// Linked into every fuzz target: where a target keeps the inputs that made it fail when its
// command line does not say. libFuzzer writes them to the working directory by default, and
// a target started by hand from the source tree would leave them there; this puts them
// under the build's artifacts/<target>/ (VCL_FUZZ_ARTIFACTS) instead, as fuzz/run_all.sh
// does. An -artifact_prefix or -exact_artifact_path given on the command line wins.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool names_artifacts(std::string_view arg) {
  return arg.starts_with("-artifact_prefix=") || arg.starts_with("-exact_artifact_path=");
}

// Makes `path` and its parents; errors show when libFuzzer writes there.
void make_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);
  }
  ::mkdir(path.c_str(), 0777);
}

}  // namespace

// libFuzzer calls this before it reads its flags, and reads them from the arguments as this
// leaves them; they must stay valid for the whole process.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (names_artifacts((*argv)[i])) return 0;
  }
  static std::string prefix_flag = std::string("-artifact_prefix=") + VCL_FUZZ_ARTIFACTS;
  static std::vector<char*> arguments;
  make_directories(VCL_FUZZ_ARTIFACTS);
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(prefix_flag.data());
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}
