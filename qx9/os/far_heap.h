// A program's far heap: each block is its own segment, so a far access past the
// block's end faults. Accounting per program, with a limit, and a switch for tests
// that makes a chosen allocation fail, so every "allocation failed" path can run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "qx9/machine/diagnostics.h"
#include "qx9/machine/far_ptr.h"

namespace qx9 {

class FarHeap {
 public:
  static constexpr std::size_t kDefaultLimitBytes = 256 * 1024;

  // Blocks are mapped in `segments`; mistakes are said through `diagnostics`.
  FarHeap(std::string owner, SegmentTable& segments, Diagnostics& diagnostics,
          std::size_t limit_bytes = kDefaultLimitBytes);
  ~FarHeap();

  // Null when the block does not fit one segment, the limit or the test switch.
  FarPtr<void> allocate(std::size_t bytes);
  // Null is ignored; anything but the start of a live block is a program error.
  void free(FarPtr<void> block);

  // The n-th allocation from now on (1 = the next) fails; 0 disarms.
  void fail_allocation(unsigned nth);
  void set_limit(std::size_t bytes);

  std::size_t blocks_in_use() const;
  std::size_t bytes_in_use() const;
  std::size_t allocations() const;  // successful ones since start
  // Frees every block left; returns what was left, for the leak report.
  std::pair<std::size_t, std::size_t> release_all();

 private:
  struct Block {
    std::uint16_t selector;
    std::unique_ptr<unsigned char[]> memory;
    std::size_t bytes;
  };
  std::string owner_;
  SegmentTable& segments_;
  Diagnostics& diagnostics_;
  std::size_t limit_;
  mutable std::mutex mutex_;
  // Few at a time, and the vector keeps its room: a farmalloc in the service loop
  // costs the block alone.
  std::vector<Block> blocks_;
  std::size_t bytes_in_use_ = 0;
  std::size_t allocations_ = 0;
  unsigned fail_countdown_ = 0;
};

}  // namespace qx9
