// Shell words on arbitrary bytes: whatever the input (its NUL bytes left out, since no shell
// word can hold one), /bin/sh, and bash in its POSIX mode where it is installed, read each of
// its forms back as exactly the input: printf %s WORD prints it byte for byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "text/shell_quote.hpp"

extern "C" char** environ;

namespace {

// Longer inputs only make each run slower; what can go wrong shows in a few bytes.
constexpr std::size_t MAX_INPUT = 4096;

// What `shell -c SCRIPT` writes to standard output; traps when the shell cannot be started
// or does not exit 0.
std::string output_of(const char* shell, const std::vector<std::string>& options, const std::string& script) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) __builtin_trap();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::vector<std::string> args = {shell};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-c", script});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, shell, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (started != 0) __builtin_trap();
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input;
  for (const char c : fuzz::as_text(data, size).substr(0, MAX_INPUT)) {
    if (c != '\0') input += c;
  }
  static const bool has_bash = ::access("/bin/bash", X_OK) == 0;
  for (const std::string& word : {text::shell_quoted(input), text::shell_word(input)}) {
    const std::string script = "printf %s " + word;
    if (output_of("/bin/sh", {}, script) != input) __builtin_trap();
    if (has_bash && output_of("/bin/bash", {"--posix"}, script) != input) __builtin_trap();
  }
  return 0;
}
