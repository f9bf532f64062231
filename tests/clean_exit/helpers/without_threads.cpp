// Runs a program on a system that has no thread to spare: in this process and everything it
// starts, creating a thread fails with EAGAIN (as at a thread limit), while creating a
// process still works.
//
//   without_threads [--kill] PROGRAM [ARG...]
//
// clone3 fails with ENOSYS, so the C library falls back to clone, and clone fails with
// EAGAIN when its flags ask for a thread (CLONE_THREAD). With --kill, asking for a thread
// kills the process (SIGSYS) instead, so that a run shows it never asks. Exits 2 when the
// filter cannot be installed, 3 when a thread still starts under it.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

// The low half of clone's first argument, its flags (little-endian).
constexpr unsigned CLONE_FLAGS_LOW = offsetof(seccomp_data, args[0]);

void* nothing(void*) { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
  const bool kill = argc > 1 && std::string_view(argv[1]) == "--kill";
  if (kill) --argc, ++argv;
  if (argc < 2) return 2;
  const std::uint32_t refusal = kill ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, CLONE_FLAGS_LOW),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refusal),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("without_threads: seccomp");
    return 2;
  }
  pthread_t thread;
  if (!kill && ::pthread_create(&thread, nullptr, nothing, nullptr) != EAGAIN) return 3;
  ::execv(argv[1], argv + 1);
  std::perror("without_threads: exec");
  return 2;
}
