// Runs the benchmarks the command line selects; fails when a counter did not hold.
#include <benchmark/benchmark.h>

#include "bench/checks.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return qx9::bench::failed_checks() == 0 ? 0 : 1;
}
