/*
 * Gives each block host memory of its own and a selector mapped to it, and keeps both in a list
 * from which frees and the leak count work. One mutex guards the list, the totals and the failure
 * switch; it is not recursive, so no method may call another public one while holding it. The
 * segment table must outlive the heap, whose destructor still unmaps blocks.
 */
#include "qx9/os/far_heap.h"

#include <algorithm>

namespace qx9 {

FarHeap::FarHeap(std::string owner, SegmentTable& segments, Diagnostics& diagnostics, std::size_t limit_bytes)
    : owner_(std::move(owner)), segments_(segments), diagnostics_(diagnostics), limit_(limit_bytes) {}

FarHeap::~FarHeap() { release_all(); }

FarPtr<void> FarHeap::allocate(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Counts every request, even one refused below. Armed with 2, the first call leaves 1 and goes
  // on, the second reaches 0 and fails, and 0 then means disarmed.
  if (fail_countdown_ != 0 && --fail_countdown_ == 0) return nullptr;
  // The segment size is tested before the sum, so a huge request never enters the addition.
  if (bytes == 0 || bytes > kMaxSegmentBytes || bytes_in_use_ + bytes > limit_) return nullptr;
  // make_unique zeroes the array. Its address stays put when the vector grows, so the mapping
  // remains valid.
  auto memory = std::make_unique<unsigned char[]>(bytes);
  const std::uint16_t selector = segments_.map(memory.get(), bytes, Access::kWrite, "heap block");
  blocks_.push_back({selector, std::move(memory), bytes});
  bytes_in_use_ += bytes;
  ++allocations_;
  return FarPtr<void>(selector, 0);
}

void FarHeap::free(FarPtr<void> block) {
  if (block.is_null()) return;
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                  [&](const Block& live) { return live.selector == block.segment(); });
  if (found == blocks_.end() || block.offset() != 0) {
    diagnostics_.guest_error("{}: farfree of {}, which is not a heap block of this program", owner_, block.address());
    return;
  }
  // Unmapped before pop_back releases the memory, so the selector never refers to freed bytes.
  segments_.unmap(found->selector);
  bytes_in_use_ -= found->bytes;
  // Order in the list does not matter, so swapping with the last block avoids shifting the others.
  std::iter_swap(found, blocks_.end() - 1);
  blocks_.pop_back();
}

void FarHeap::fail_allocation(unsigned nth) {
  std::lock_guard lock(mutex_);
  fail_countdown_ = nth;
}

void FarHeap::set_limit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Live blocks stay even when they exceed a lowered limit; new ones are refused until enough is
  // freed.
  limit_ = bytes;
}

std::size_t FarHeap::blocks_in_use() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

std::size_t FarHeap::bytes_in_use() const {
  std::lock_guard lock(mutex_);
  return bytes_in_use_;
}

std::size_t FarHeap::allocations() const {
  std::lock_guard lock(mutex_);
  return allocations_;
}

std::pair<std::size_t, std::size_t> FarHeap::release_all() {
  std::lock_guard lock(mutex_);
  const std::pair left{blocks_.size(), bytes_in_use_};
  for (const Block& block : blocks_) segments_.unmap(block.selector);
  blocks_.clear();
  bytes_in_use_ = 0;
  return left;
}

}  // namespace qx9
