// The floor of one case is a spawn of vrin; everything else a case does (lock, Sandbox,
// fixtures, environment, reading back, removal) should add little to it.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVCL_BUILD_BENCH=ON
//   cmake --build build-bench --target case_cost_bench && build-bench/bench/case_cost_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "cases/version_changelog.hpp"
#include "suite/fixture.hpp"
#include "suite/invocation.hpp"
#include "proc/process.hpp"

namespace {

void BM_SpawnVrinVersion(benchmark::State& state) {
  proc::SpawnRequest request;
  request.program = VCL_VRIN_EXE;
  request.argv = {VCL_VRIN_EXE, "--version"};
  request.envp = suite::environment_snapshot();
  for (auto _ : state) {
    auto run = proc::spawn_and_capture(request);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_SpawnVrinVersion)->Unit(benchmark::kMicrosecond);

void BM_SandboxWithFixtures(benchmark::State& state) {
  for (auto _ : state) {
    auto sandbox = suite::Sandbox::create();
    const auto& root = sandbox.value().root();
    suite::write_perch(root, "test-vrin");
    suite::write_changelog(root);
    suite::write_sentinel(root, "1.10.9");
    benchmark::DoNotOptimize(suite::read_sentinel(root));
  }
}
BENCHMARK(BM_SandboxWithFixtures)->Unit(benchmark::kMicrosecond);

void BM_SingleStepCase(benchmark::State& state) {
  for (auto _ : state) cases::single_step_mismatch_emits_block();
}
BENCHMARK(BM_SingleStepCase)->Unit(benchmark::kMicrosecond);

void BM_BlockReasonCase(benchmark::State& state) {
  for (auto _ : state) cases::block_reason_matches_reference_invariants();
}
BENCHMARK(BM_BlockReasonCase)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("VCL_BIN_EXE_vrin", VCL_VRIN_EXE, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
