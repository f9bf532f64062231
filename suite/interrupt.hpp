#pragma once
// Ending a run on SIGINT, SIGTERM, SIGHUP or SIGQUIT without leaving anything behind.

namespace suite {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread and starts one thread
// that waits for them with sigwait. On the first of them it calls end_live_work() (every
// live process group killed, what the runs left behind ended, every live Sandbox removed),
// then ends the process by that same signal with its default action, so a shell sees
// 128 + the signal's number.
//
// Call it once, from the thread that runs the suite (the main thread, or the one thread the
// main thread started and waits for with every signal blocked), before it starts any other:
// threads inherit the mask, and a thread that does not block the signals would take them
// with the default action and end the process without the clean-up. A signal ignored when the process started (as
// under nohup) stays ignored. Children must be started with an empty mask (the process
// runner does so). Returns false, leaving the mask as it was, when the thread cannot start.
bool handle_interruptions();

}  // namespace suite
