// Heap allocations made in this process so far, on any thread: the benchmark binary
// replaces the global operator new to count them, so a benchmark reads the count
// before and after its loop.
#pragma once

#include <cstdint>

namespace qx9::bench {

std::uint64_t allocations_so_far();

}  // namespace qx9::bench
