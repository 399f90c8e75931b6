// A benchmark's counters are checked as it runs: one that does not hold ends that
// benchmark with an error and makes the whole run fail, so the short run inside the
// test suite catches it without asserting on speed.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace qx9::bench {

// Ends the benchmark with `why`; call it before the loop, or break out after it.
void fail(benchmark::State& state, const std::string& why);
int failed_checks();

}  // namespace qx9::bench
