// Runs a program on a Linux that lacks one facility the suite uses, as restricted containers
// and older kernels do, for this process and everything it starts:
//
//   without_facility FACILITY PROGRAM [ARG...]
//
//   pidfd          pidfd_open, pidfd_send_signal and waitid(P_PIDFD) fail with ENOSYS
//   pidfd-eperm    the same calls fail with EPERM
//   pidfd-sigsys   pidfd_open raises SIGSYS, which ends a process that does not catch it
//   subreaper      prctl(PR_SET_CHILD_SUBREAPER) fails with EPERM
//   death-signal   prctl(PR_SET_PDEATHSIG) fails with EPERM
//   prctl          every prctl fails with EPERM: no subreaper and no parent-death signal
//   proc           /proc shows an empty directory (a mount namespace of its own, which
//                  needs root or unprivileged user namespaces)
//
// Exits 2 when the restriction cannot be put in place.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

constexpr unsigned ALLOW = SECCOMP_RET_ALLOW;

unsigned fail_with(int error) { return SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA); }

// One call answered `answer`; with `by_argument`, only when its first argument (its low 32
// bits) is `argument`.
struct Rule {
  long call;
  bool by_argument;
  unsigned argument;
  unsigned answer;
};

// A filter of `rules`, every other call allowed.
bool install(const std::vector<Rule>& rules) {
  std::vector<sock_filter> filter;
  for (const Rule& rule : rules) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (rule.by_argument) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(rule.call), 0, 3));
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, rule.argument, 0, 1));
    } else {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(rule.call), 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, rule.answer));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::vector<Rule> pidfd_rules(unsigned answer) {
  return {{SYS_pidfd_open, false, 0, answer},
          {SYS_pidfd_send_signal, false, 0, answer},
          {SYS_waitid, true, P_PIDFD, answer}};
}

// An empty /proc for this process and what it starts.
bool hide_proc() {
  if (::unshare(CLONE_NEWNS) != 0) {
    std::perror("without_facility: unshare");
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=555") != 0) {
    std::perror("without_facility: mount");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: without_facility pidfd|pidfd-eperm|pidfd-sigsys|subreaper|death-signal|prctl|proc PROGRAM [ARG...]\n");
    return 2;
  }
  const char* facility = argv[1];
  bool ready = false;
  if (std::strcmp(facility, "pidfd") == 0) {
    ready = install(pidfd_rules(fail_with(ENOSYS)));
  } else if (std::strcmp(facility, "pidfd-eperm") == 0) {
    ready = install(pidfd_rules(fail_with(EPERM)));
  } else if (std::strcmp(facility, "pidfd-sigsys") == 0) {
    ready = install({{SYS_pidfd_open, false, 0, SECCOMP_RET_TRAP}});
  } else if (std::strcmp(facility, "subreaper") == 0) {
    ready = install({{SYS_prctl, true, PR_SET_CHILD_SUBREAPER, fail_with(EPERM)}});
  } else if (std::strcmp(facility, "death-signal") == 0) {
    ready = install({{SYS_prctl, true, PR_SET_PDEATHSIG, fail_with(EPERM)}});
  } else if (std::strcmp(facility, "prctl") == 0) {
    ready = install({{SYS_prctl, false, 0, fail_with(EPERM)}});
  } else if (std::strcmp(facility, "proc") == 0) {
    ready = hide_proc();
  } else {
    std::fprintf(stderr, "without_facility: unknown facility %s\n", facility);
    return 2;
  }
  if (!ready) {
    std::perror("without_facility");
    return 2;
  }
  ::execvp(argv[2], argv + 2);
  std::perror("without_facility: exec");
  return 2;
}
