/*
 * Keeps a process-wide tally of failures, since SkipWithError marks just the one benchmark's
 * State.
 */
#include "bench/checks.h"

#include <atomic>

namespace qx9::bench {
namespace {

std::atomic<int> failures{0};

}  // namespace

void fail(benchmark::State& state, const std::string& why) {
  failures.fetch_add(1);
  state.SkipWithError(why.c_str());
}

int failed_checks() { return failures.load(); }

}  // namespace qx9::bench
