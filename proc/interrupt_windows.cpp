#include "proc/interrupt.hpp"

#include <csignal>
#include <cstdlib>

#include "io/windows.hpp"
#include "proc/teardown.hpp"

namespace proc {

namespace {

InterruptionHandoff handed_to = nullptr;
LONG taken = 0;

// The console's events as the signals the rest of the suite knows: Ctrl-C as SIGINT, Ctrl-Break
// and the console's closing (or the user's logging off, the system's shutting down) as SIGTERM.
int signal_of(DWORD event) { return event == CTRL_C_EVENT ? SIGINT : SIGTERM; }

// Runs on a thread the system starts for the event. The clean-up, then the handoff and the
// report's patience; a second event ends the process at once.
BOOL WINAPI on_console_event(DWORD event) {
  const int signal = signal_of(event);
  if (::InterlockedIncrement(&taken) > 1) end_by_signal(signal);
  end_live_work();
  if (handed_to != nullptr && handed_to(signal)) ::Sleep(REPORT_PATIENCE_MS);
  end_by_signal(signal);
}

}  // namespace

// A process has no signal death on Windows: it ends with the exit code the system gives a
// console program that Ctrl-C ended, STATUS_CONTROL_C_EXIT (0xC000013A), whichever event it was.
[[noreturn]] void end_by_signal(int) {
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

std::string_view interruption_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

bool handle_interruptions(InterruptionHandoff handoff) {
  handed_to = handoff;
  return ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

}  // namespace proc
