/*
 * Names a signal by searching a fixed table built from the system's own signal macros, and falls
 * back to the number for a signal without a row.
 */
#include <signal.h>

#include <string>

#include "proc/wait_status.hpp"

// The names of the signals POSIX defines; the numbers differ from system to system.
namespace proc {

namespace {

struct SignalRow {
  int signal;
  const char* name;
};

// Each number comes from the macro of <signal.h>, so the table fits the system it is built on.
constexpr SignalRow SIGNALS[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},     {SIGQUIT, "SIGQUIT"},     {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},   {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},   {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},   {SIGTERM, "SIGTERM"},     {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"},   {SIGTSTP, "SIGTSTP"},     {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"}, {SIGURG, "SIGURG"},     {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGSYS, "SIGSYS"},
};

}  // namespace

std::string signal_name(int signal) {
  for (const SignalRow& row : SIGNALS) {
    if (row.signal == signal) return row.name;
  }
  // Reached by real-time signals, for one, and by 0, which gives "signal 0".
  return "signal " + std::to_string(signal);
}

}  // namespace proc
