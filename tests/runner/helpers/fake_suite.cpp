// A suite executable over a small table of its own, for end-to-end runs of the runner:
// cases that pass, print, fail a check, and cases that watch for overlapping bodies.
#include <atomic>
#include <chrono>
#include <source_location>
#include <thread>

#include "runner/run.hpp"
#include "suite/capture.hpp"
#include "suite/case_record.hpp"
#include "suite/env_lock.hpp"
#include "suite/check.hpp"
#include "tests/support/case_records.hpp"

namespace {

std::atomic<int> bodies_inside{0};

// Holds ENV_LOCK like every real case and checks that no other body is running meanwhile.
suite::EntryOutcome exclusive() {
  const suite::EnvLock::Token token = suite::ENV_LOCK.take();
  const int inside = ++bodies_inside;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const int still_inside = bodies_inside.load();
  --bodies_inside;
  suite::ensure(inside == 1 && still_inside == 1, "{} case bodies overlapped", still_inside);
  return suite::EntryOutcome::success();
}

suite::EntryOutcome fails_with_check() {
  const suite::EnvLock::Token token = suite::ENV_LOCK.take();
  suite::print_out("output before the failure\n");
  suite::fail("the value was wrong");
}

suite::EntryOutcome passes_quietly() { return suite::EntryOutcome::success(); }

suite::EntryOutcome prints_and_passes() {
  suite::print_out("printed while passing\n");
  return suite::EntryOutcome::success();
}

// A case of tests\fake_suite.cpp, on line `line`.
constexpr suite::CaseRecord make(std::string_view name, std::uint32_t line, suite::CaseEntry entry) {
  return test_support::fake_record({.name = name, .entry = entry, .source_path = "tests\\fake_suite.cpp", .line = line});
}

constexpr suite::CaseRecord EXCLUSIVE[] = {
    make("exclusive_01", 1, exclusive), make("exclusive_02", 2, exclusive), make("exclusive_03", 3, exclusive),
    make("exclusive_04", 4, exclusive), make("exclusive_05", 5, exclusive), make("exclusive_06", 6, exclusive),
    make("exclusive_07", 7, exclusive), make("exclusive_08", 8, exclusive), make("exclusive_09", 9, exclusive),
    make("exclusive_10", 10, exclusive), make("exclusive_11", 11, exclusive), make("exclusive_12", 12, exclusive),
};
constexpr suite::CaseRecord FAILS_WITH_CHECK = make("fails_with_check", 20, fails_with_check);
constexpr suite::CaseRecord PASSES_QUIETLY = make("passes_quietly", 30, passes_quietly);
constexpr suite::CaseRecord PRINTS_AND_PASSES = make("prints_and_passes", 40, prints_and_passes);

const suite::CaseRecord* const TABLE[] = {
    &EXCLUSIVE[0], &EXCLUSIVE[1], &EXCLUSIVE[2],  &EXCLUSIVE[3],  &EXCLUSIVE[4],    &EXCLUSIVE[5],
    &EXCLUSIVE[6], &EXCLUSIVE[7], &EXCLUSIVE[8],  &EXCLUSIVE[9],  &EXCLUSIVE[10],   &EXCLUSIVE[11],
    &FAILS_WITH_CHECK, &PASSES_QUIETLY, &PRINTS_AND_PASSES,
};

}  // namespace

int main(int argc, char** argv) { return runner::run_main(argc, argv, TABLE); }
