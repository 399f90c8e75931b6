/*
 * Hands out pieces of the last block in order and adds a block when the next piece does not fit;
 * earlier blocks stay until reset or release, so their pieces do not move.
 */
#include "qx9/http/answer_memory.h"

#include <algorithm>

namespace qx9 {
namespace {

constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

}  // namespace

char* AnswerMemory::allocate(std::size_t size) {
  size = (std::max<std::size_t>(size, 1) + kAlignment - 1) / kAlignment * kAlignment;
  if (blocks_.empty() || blocks_.back().size - used_ < size) {
    // After a 4096-byte block, a request for 5000 gets a block of 8192, one for 10000 a block of
    // its own rounded size.
    const std::size_t block = std::max(size, blocks_.empty() ? kFirstBlock : 2 * blocks_.back().size);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(block), block});
    used_ = 0;
  }
  char* bytes = blocks_.back().bytes.get() + used_;
  used_ += size;
  return bytes;
}

void AnswerMemory::reset() {
  used_ = 0;
  if (blocks_.size() <= 1) return;
  // The last is the largest: each block is at least twice the one before.
  Block largest = std::move(blocks_.back());
  blocks_.clear();
  blocks_.push_back(std::move(largest));
}

void AnswerMemory::release() {
  blocks_.clear();
  used_ = 0;
}

}  // namespace qx9
