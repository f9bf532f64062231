// Processes that try the suite's supervision where it can go wrong, chosen by the variable
// SUPERVISION_FAULT. As vrin (VCL_BIN_EXE_vrin pointing here):
//   late-writer     runs SF_REAL_VRIN with the same arguments, its standard output
//                   collected; leaves a child holding both outputs that waits, on a pipe of
//                   their own, for this process to exit and then at once writes what vrin wrote
//                   and holds the outputs SF_LINGER_MS more (default 1000); exits with vrin's
//                   status, having written nothing itself
//   setuid-holder   leaves SF_SETUID_SLEEP (a setuid copy of sleep) running for 30 s with
//                   both outputs, then runs SF_REAL_VRIN in its place
//   spawn-loop      leaves 4 processes, each in a session of its own, that start children
//                   which exit at once and reap them, for ever; exits 0 having written nothing
//   holders         leaves SF_HOLDERS children (default 200), each holding SF_FDS (default
//                   20000) duplicates of standard output for 60 s, then writes the time of
//                   its exit (CLOCK_MONOTONIC, nanoseconds) to SF_STAMP and exits 0
// Beside a run:
//   outsider        forks children that live a millisecond until SIGTERM, then prints
//                   "outsiders: N ended, S signalled, T stopped"; a child stopped is counted
//                   and continued
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char* need(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    std::fprintf(stderr, "supervision_faults: %s is not set\n", name);
    std::exit(2);
  }
  return value;
}

long number(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : fallback;
}

int late_writer(char** argv) {
  int collected[2];
  int exited[2];
  if (::pipe(collected) != 0 || ::pipe(exited) != 0) return 2;
  const pid_t vrin = ::fork();
  if (vrin == 0) {
    ::dup2(collected[1], 1);
    ::close(collected[0]);
    ::close(collected[1]);
    ::execv(need("SF_REAL_VRIN"), argv);
    ::_exit(127);
  }
  ::close(collected[1]);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::read(collected[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(vrin, &status, 0);
  if (::fork() == 0) {
    ::close(exited[1]);
    char byte;
    while (::read(exited[0], &byte, 1) > 0) {
    }
    if (!out.empty()) static_cast<void>(::write(1, out.data(), out.size()));
    ::usleep(static_cast<useconds_t>(number("SF_LINGER_MS", 1000) * 1000));
    ::_exit(0);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int setuid_holder(char** argv) {
  if (::fork() == 0) {
    ::execl(need("SF_SETUID_SLEEP"), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::execv(need("SF_REAL_VRIN"), argv);
  return 127;
}

int holders() {
  const long count = number("SF_HOLDERS", 200);
  const long fds = number("SF_FDS", 20000);
  int ready[2];
  if (::pipe(ready) != 0) return 2;
  for (long i = 0; i < count; ++i) {
    if (::fork() != 0) continue;
    ::close(ready[0]);
    const rlimit room{static_cast<rlim_t>(fds + 64), static_cast<rlim_t>(fds + 64)};
    ::setrlimit(RLIMIT_NOFILE, &room);
    for (long n = 0; n < fds; ++n) {
      if (::dup(1) < 0) break;
    }
    ::close(ready[1]);
    ::sleep(60);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) > 0) {
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::ofstream(need("SF_STAMP")) << now.tv_sec * 1000000000LL + now.tv_nsec << "\n";
  return 0;
}

int spawn_loop() {
  for (int i = 0; i < 4; ++i) {
    if (::fork() != 0) continue;
    ::setsid();
    for (;;) {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      if (child < 0) ::usleep(100);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  }
  return 0;
}

volatile sig_atomic_t stop = 0;

int outsider() {
  struct sigaction on_term {};
  on_term.sa_handler = [](int) { stop = 1; };
  ::sigaction(SIGTERM, &on_term, nullptr);
  long ended = 0, signalled = 0, stopped = 0;
  while (stop == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::usleep(1000);
      ::_exit(0);
    }
    if (child < 0) ::usleep(200);
    int status = 0;
    for (pid_t done; (done = ::waitpid(-1, &status, WNOHANG | WUNTRACED)) > 0;) {
      if (WIFSTOPPED(status)) {
        ++stopped;
        ::kill(done, SIGCONT);
      } else if (WIFSIGNALED(status)) {
        ++signalled;
      } else {
        ++ended;
      }
    }
  }
  int status = 0;
  for (pid_t done; (done = ::waitpid(-1, &status, WUNTRACED)) > 0;) {
    if (WIFSTOPPED(status)) {
      ++stopped;
      ::kill(done, SIGCONT);
    } else if (WIFSIGNALED(status)) {
      ++signalled;
    }
  }
  std::printf("outsiders: %ld ended, %ld signalled, %ld stopped\n", ended, signalled, stopped);
  return 0;
}

}  // namespace

int main(int, char** argv) {
  const std::string fault = need("SUPERVISION_FAULT");
  if (fault == "late-writer") return late_writer(argv);
  if (fault == "setuid-holder") return setuid_holder(argv);
  if (fault == "holders") return holders();
  if (fault == "spawn-loop") return spawn_loop();
  if (fault == "outsider") return outsider();
  std::fprintf(stderr, "supervision_faults: unknown fault %s\n", fault.c_str());
  return 2;
}
