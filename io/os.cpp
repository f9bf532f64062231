/*
 * Wraps POSIX calls for the environment, signals, limits, randomness and paths in standard C++
 * types. Values that cannot be told come back as an empty optional, and failed changes to the
 * environment as error codes. The functions are mostly independent; block_all_signals and
 * restore_signals form a pair, the second taking the mask that the first returned.
 */
#include "io/os.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "io/host.hpp"

extern "C" char** environ;

namespace io {

const std::string_view EXECUTABLE_SUFFIX = "";
const char PATH_SEPARATOR = '/';

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(text); }
std::string path_text(const std::filesystem::path& path) { return path.string(); }

// The range stops before the null pointer that ends argv.
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

void keep_exit_statuses() {
  struct sigaction current {};
  // Passing no new action only queries the current one. Any disposition other than SIG_IGN is left
  // alone, so an installed handler survives.
  if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) return;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGCHLD, &default_action, nullptr);
}

std::optional<std::size_t> stack_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// SignalMask holds the mask as plain bytes, so its header needs no signal types; this check keeps
// the two memcpy calls within the array.
static_assert(sizeof(sigset_t) <= sizeof(SignalMask::bytes));

SignalMask block_all_signals() {
  sigset_t every;
  sigset_t given;
  sigfillset(&every);
  ::pthread_sigmask(SIG_SETMASK, &every, &given);
  SignalMask mask{};
  std::memcpy(mask.bytes, &given, sizeof given);
  return mask;
}

// Sets the saved mask whole instead of unblocking everything, so signals that were blocked before
// block_all_signals stay blocked.
void restore_signals(const SignalMask& mask) {
  sigset_t given;
  std::memcpy(&given, mask.bytes, sizeof given);
  ::pthread_sigmask(SIG_SETMASK, &given, nullptr);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// The 1 makes setenv replace a value that is already there.
std::error_code set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return last_error();
  return {};
}

std::error_code unset_env(const char* name) {
  if (::unsetenv(name) != 0) return last_error();
  return {};
}

std::optional<std::uint64_t> random_u64() {
  // getentropy: the system's random source on Linux, macOS and the BSDs alike.
  std::uint64_t value = 0;
  // getentropy fills the whole request or fails, so 8 bytes need no loop for a partial result.
  if (::getentropy(&value, sizeof value) != 0) return std::nullopt;
  return value;
}

std::optional<std::string> current_directory() {
  // Given a null buffer and size 0, getcwd allocates one that fits the path, which must be freed
  // once copied.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  std::string path(cwd);
  ::free(cwd);
  return path;
}

std::filesystem::path own_executable() { return own_executable_path(); }

namespace {

// strerror_r is GNU's (the text returned, in `buffer` or not) or the XSI one (0 returned and
// the text in `buffer`), as the C library has it.
[[maybe_unused]] const char* message_of(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* message_of(int xsi, const char* buffer) { return xsi == 0 ? buffer : nullptr; }

}  // namespace

std::string system_message(int code) {
  char buffer[256] = {};
  // The return type of strerror_r picks the message_of overload at compile time, so the same line
  // builds with either form; the overload left over is why both are marked maybe_unused.
  const char* text = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

}  // namespace io
