// A checked far access: the segment looked up, the bounds and the right checked,
// the byte written. A static object's segment needs no table; a lent block's is
// looked up in the controller's.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "qx9/machine/far_ptr.h"

namespace qx9::bench {
namespace {

constexpr std::size_t kBufferBytes = 1024;
char static_buffer[kBufferBytes];

void write_every_byte(benchmark::State& state, FarPtr<char> buffer) {
  std::size_t i = 0;
  for (auto _ : state) {
    buffer[static_cast<std::ptrdiff_t>(i++ % kBufferBytes)] = 'x';
    benchmark::ClobberMemory();
  }
}

void FarPtrDereference_static(benchmark::State& state) {
  SegmentTable table;
  const SegmentTable::Scope scope(&table);
  write_every_byte(state, far_address_of(static_buffer));
}
BENCHMARK(FarPtrDereference_static);

void FarPtrDereference_lent(benchmark::State& state) {
  SegmentTable table;
  const SegmentTable::Scope scope(&table);
  char block[kBufferBytes];
  const FarAddress lent = table.lend(block, sizeof block, Access::kWrite, "benchmark block");
  write_every_byte(state, FarPtr<char>(lent));
  table.give_back(lent);
}
BENCHMARK(FarPtrDereference_lent);

}  // namespace
}  // namespace qx9::bench
