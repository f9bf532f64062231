#pragma once
// What this Linux system lets the suite use, probed once per process in a short-lived child,
// so that a call a seccomp filter answers with SIGSYS ends the probe, not the suite.
namespace proc {

struct LinuxFacilities {
  bool pidfd = false;         // pidfd_open and pidfd_send_signal
  bool waitid_pidfd = false;  // waitid(P_PIDFD)
  bool subreaper = false;     // prctl(PR_SET_CHILD_SUBREAPER)
  bool procfs = false;        // /proc mounted and readable
  bool death_signal = false;  // prctl(PR_SET_PDEATHSIG)
};

// Probed at the first call; the same answer ever after. Safe from any thread.
const LinuxFacilities& linux_facilities();

}  // namespace proc
