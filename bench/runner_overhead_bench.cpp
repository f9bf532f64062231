// What the runner adds per case (selection, a named thread, capture, classification, the
// report line and the tally), measured through the real loop on synthetic cases that do
// nothing, next to the design's own floor: creating, naming and joining one thread.
// The per-case figure should stay flat from 13 to 100,000 cases.
//
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVCL_BUILD_BENCH=ON
//   cmake --build build --target runner_overhead_bench && build/bench/runner_overhead_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "runner/output.hpp"
#include "runner/run.hpp"
#include "suite/case_record.hpp"

namespace {

// The report goes where a CI job's often goes, a file that keeps nothing: formatting and
// the write of every line stay in the figure.
class NullDevice {
 public:
  NullDevice() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  NullDevice(const NullDevice&) = delete;
  NullDevice& operator=(const NullDevice&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

suite::EntryOutcome empty_case() { return suite::EntryOutcome::success(); }

// count passing cases with distinct names of the length the real ones have.
class SyntheticTable {
 public:
  explicit SyntheticTable(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string& name = names_.emplace_back("synthetic_case_checks_nothing_");
      name += std::to_string(i);
      suite::CaseRecord& record = records_.emplace_back();
      record.name = name;
      record.source_path = "bench/runner_overhead_bench.cpp";
      record.start_line = 1;
      record.entry = empty_case;
    }
    for (const suite::CaseRecord& record : records_) pointers_.push_back(&record);
  }
  runner::CaseTable table() const { return pointers_; }

 private:
  std::deque<std::string> names_;
  std::deque<suite::CaseRecord> records_;
  std::vector<const suite::CaseRecord*> pointers_;
};

// One default run (worker count from the processor count, pretty report) per iteration;
// the "per_case" counter is the wall-clock time of one run divided by the number of cases.
// CPU time is the whole process's, workers included.
void BM_RunnerLoop(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const SyntheticTable cases(count);
  const std::vector<std::string> args = {"runner_overhead_bench"};
  const NullDevice null_device;
  if (null_device.fd() < 0) state.SkipWithError("cannot open /dev/null");
  runner::FdOutput out(null_device.fd());
  runner::RunEnvironment environment;
  environment.out = &out;
  for (auto _ : state) {
    const int status = runner::run_with(args, cases.table(), environment);
    if (status != 0) state.SkipWithError("the synthetic run failed");
  }
  state.counters["per_case"] = benchmark::Counter(static_cast<double>(count),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
// Arg 0 is the fixed cost of a run (settings, writer, announcement, summary).
BENCHMARK(BM_RunnerLoop)
    ->Arg(0)
    ->Arg(13)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The floor the runner is held to: one thread created, named and joined.
void BM_NamedThread(benchmark::State& state) {
  for (auto _ : state) {
    std::thread worker([] { ::pthread_setname_np(::pthread_self(), "synthetic_case_"); });
    worker.join();
  }
}
BENCHMARK(BM_NamedThread)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
