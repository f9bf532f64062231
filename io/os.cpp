#include "io/os.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "io/host.hpp"

extern "C" char** environ;

namespace io {

const std::string_view EXECUTABLE_SUFFIX = "";

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::gettid()); }

void name_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::size_t> stack_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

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

void restore_signals(const SignalMask& mask) {
  sigset_t given;
  std::memcpy(&given, mask.bytes, sizeof given);
  ::pthread_sigmask(SIG_SETMASK, &given, nullptr);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::error_code set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return last_error();
  return {};
}

std::error_code unset_env(const char* name) {
  if (::unsetenv(name) != 0) return last_error();
  return {};
}

std::optional<std::uint64_t> random_u64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return value;
}

std::optional<std::string> current_directory() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  std::string path(cwd);
  ::free(cwd);
  return path;
}

std::filesystem::path own_executable() { return own_executable_path(); }

}  // namespace io
