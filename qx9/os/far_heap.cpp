#include "qx9/os/far_heap.h"

namespace qx9 {

FarHeap::FarHeap(std::string owner, SegmentTable& segments, Diagnostics& diagnostics, std::size_t limit_bytes)
    : owner_(std::move(owner)), segments_(segments), diagnostics_(diagnostics), limit_(limit_bytes) {}

FarHeap::~FarHeap() { release_all(); }

FarPtr<void> FarHeap::allocate(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (fail_countdown_ != 0 && --fail_countdown_ == 0) return nullptr;
  if (bytes == 0 || bytes > kMaxSegmentBytes || bytes_in_use_ + bytes > limit_) return nullptr;
  Block block{std::make_unique<unsigned char[]>(bytes), bytes};
  const std::uint16_t selector = segments_.map(block.memory.get(), bytes, Access::kWrite, "heap block");
  blocks_.emplace(selector, std::move(block));
  bytes_in_use_ += bytes;
  ++allocations_;
  return FarPtr<void>(selector, 0);
}

void FarHeap::free(FarPtr<void> block) {
  if (block.is_null()) return;
  std::lock_guard lock(mutex_);
  auto found = blocks_.find(block.segment());
  if (found == blocks_.end() || block.offset() != 0) {
    diagnostics_.guest_error("{}: farfree of {}, which is not a heap block of this program", owner_, block.address());
    return;
  }
  segments_.unmap(found->first);
  bytes_in_use_ -= found->second.bytes;
  blocks_.erase(found);
}

void FarHeap::fail_allocation(unsigned nth) {
  std::lock_guard lock(mutex_);
  fail_countdown_ = nth;
}

void FarHeap::set_limit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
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
  for (const auto& [selector, block] : blocks_) segments_.unmap(selector);
  blocks_.clear();
  bytes_in_use_ = 0;
  return left;
}

}  // namespace qx9
