// Runs end_live_work() against sandboxes and fixture writes in a fresh process (it locks the
// registry for good, so no test process can call it), and prints what it sees. Sandboxes
// go into TMPDIR, which the test reads afterwards.
//
//   live_work_child after-clean-up   a Sandbox with a Perch, the clean-up on this thread,
//                                    then a fixture write and a Sandbox creation on two
//                                    other threads: both must block, nothing re-created
//   live_work_child race N           N threads create Sandboxes and write fixtures in a loop
//                                    while this thread runs the clean-up
//   live_work_child side-by-side FAKE N ROUNDS
//                                    adopts orphans, then N threads each run the fake vrin
//                                    FAKE ROUNDS times, side by side, every run leaving
//                                    processes in a session of their own and printing "ok";
//                                    prints how many runs did not end so: each run's
//                                    clean-up ends what the others left, never their leaders
//
// Ends through _exit: a Sandbox destroyed after the clean-up would block for good.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "suite/check.hpp"
#include "suite/fixture.hpp"
#include "suite/invocation.hpp"
#include "proc/process.hpp"
#include "proc/teardown.hpp"

namespace {

namespace fs = std::filesystem;

// Long enough for an unblocked write or creation to have happened many times over.
constexpr auto SETTLE = std::chrono::milliseconds(200);

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Starts `body` on a detached thread; `finished` is set when it returns or throws.
void on_thread(std::atomic<bool>& started, std::atomic<bool>& finished, void (*body)(const fs::path&),
               const fs::path& root) {
  std::thread([&started, &finished, body, root] {
    started = true;
    try {
      body(root);
    } catch (...) {
    }
    finished = true;
  }).detach();
  while (!started) std::this_thread::yield();
}

void after_clean_up() {
  // Never destroyed: see _exit below.
  const auto* sandbox = new suite::Sandbox(suite::unwrap(suite::Sandbox::create()));
  const fs::path root = sandbox->root();
  suite::write_perch(root, "before");
  proc::end_live_work();
  say(std::string("root after clean-up: ") + (fs::exists(root) ? "present" : "absent"));

  std::atomic<bool> write_started{false};
  std::atomic<bool> write_finished{false};
  on_thread(write_started, write_finished, [](const fs::path& at) { suite::write_perch(at, "after"); }, root);
  std::atomic<bool> create_started{false};
  std::atomic<bool> create_finished{false};
  on_thread(create_started, create_finished, [](const fs::path&) { (void)suite::Sandbox::create(); }, root);
  std::this_thread::sleep_for(SETTLE);
  say(std::string("fixture write: ") + (write_finished ? "returned" : "blocked"));
  say(std::string("sandbox creation: ") + (create_finished ? "returned" : "blocked"));
  say(std::string("root at the end: ") + (fs::exists(root) ? "present" : "absent"));
}

void race(int threads) {
  std::atomic<int> rounds{0};
  for (int i = 0; i < threads; ++i) {
    std::thread([&rounds, i] {
      for (;;) {
        try {
          const suite::Sandbox sandbox = suite::unwrap(suite::Sandbox::create());
          suite::write_perch(sandbox.root(), "test-vrin-" + std::to_string(i));
          suite::write_changelog(sandbox.root());
          suite::write_sentinel(sandbox.root(), "1.10.9");
          ++rounds;
        } catch (...) {
        }
      }
    }).detach();
  }
  // Let every thread get going, so the clean-up meets them at all stages.
  while (rounds < threads * 10) std::this_thread::yield();
  proc::end_live_work();
  std::this_thread::sleep_for(SETTLE);
  say("raced");
}

void side_by_side(const std::string& fake, int threads, int rounds) {
  if (!proc::adopt_orphans()) {
    say("cannot adopt orphans");
    return;
  }
  std::vector<std::string> envp = suite::environment_snapshot();
  for (const char* entry : {"FAKE_VRIN_FAULT=exit 0", "FAKE_VRIN_STDOUT=ok", "FAKE_VRIN_LEAVE=setsid hold count 2"}) {
    envp.emplace_back(entry);
  }
  std::atomic<int> not_ok{0};
  std::vector<std::thread> runners;
  for (int i = 0; i < threads; ++i) {
    runners.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        proc::SpawnRequest request;
        request.program = fake;
        request.argv = {fake, "hook-idle"};
        request.envp = envp;
        request.time_limit = std::chrono::seconds(60);
        const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
        if (!run.ok() || run->wait_status != 0 || run->out != "ok") ++not_ok;
      }
    });
  }
  for (std::thread& runner : runners) runner.join();
  say("runs not ok: " + std::to_string(not_ok));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view scenario = argc > 1 ? argv[1] : "";
  if (scenario == "after-clean-up") {
    after_clean_up();
  } else if (scenario == "race" && argc > 2) {
    race(std::stoi(argv[2]));
  } else if (scenario == "side-by-side" && argc > 4) {
    side_by_side(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  } else {
    say("usage: live_work_child after-clean-up | race N | side-by-side FAKE N ROUNDS");
    ::_exit(2);
  }
  ::_exit(0);
}
