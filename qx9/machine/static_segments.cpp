/*
 * Hands out process-wide selectors for static objects and finds them again by their packed slot
 * word. selector_of() first searches buckets_ without a lock; on a miss it takes make_mutex_,
 * searches again, then fills label, slot and bucket in that order. Entries are never removed,
 * which lets readers go without the lock.
 */
#include "qx9/machine/static_segments.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qx9 {

std::array<std::atomic<std::uint64_t>, StaticSegments::kEnd> StaticSegments::slots_{};
std::array<std::atomic<const char*>, StaticSegments::kEnd> StaticSegments::labels_{};
std::array<std::atomic<std::uint16_t>, StaticSegments::kBuckets> StaticSegments::buckets_{};
std::mutex StaticSegments::make_mutex_;
// Starts at 1 because 0 means null and also marks an empty bucket.
std::uint16_t StaticSegments::next_ = 1;

namespace {

std::size_t bucket_of(std::uint64_t word) {
  word ^= word >> 29;
  word *= 0xBF58476D1CE4E5B9u;
  word ^= word >> 32;
  return static_cast<std::size_t>(word);
}

}  // namespace

std::uint16_t StaticSegments::find(std::uint64_t word) {
  // Linear probing stops at an empty bucket. At most 4095 selectors share 8192 buckets, so there
  // is always one to reach.
  for (std::size_t i = bucket_of(word);; ++i) {
    const std::uint16_t selector = buckets_[i % kBuckets].load(std::memory_order_acquire);
    if (selector == 0) return 0;
    if (slots_[selector].load(std::memory_order_acquire) == word) return selector;
  }
}

std::uint16_t StaticSegments::selector_of(const void* base, std::size_t size, bool writable, const char* label) {
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  if (size == 0 || size > kMaxSegmentBytes)
    throw std::length_error(fmt::format("{}: {} bytes do not fit one segment", label, size));
  if (address == 0 || address > SegmentSlot::kMaxBase)
    throw std::invalid_argument(fmt::format("{}: host address beyond a segment's reach", label));
  // The key holds base, size and write bit, so the same address with another size or right gets
  // its own selector.
  const std::uint64_t word = SegmentSlot{address, static_cast<std::uint32_t>(size), writable}.pack();
  if (const std::uint16_t found = find(word)) return found;
  std::lock_guard lock(make_mutex_);
  if (const std::uint16_t found = find(word)) return found;  // made meanwhile
  if (next_ == kEnd) throw std::runtime_error(fmt::format("{}: no static segment left", label));
  const std::uint16_t selector = next_++;
  labels_[selector].store(label, std::memory_order_relaxed);
  slots_[selector].store(word, std::memory_order_release);
  std::size_t i = bucket_of(word);
  while (buckets_[i % kBuckets].load(std::memory_order_relaxed) != 0) ++i;
  // Stored last, so a find() that reads this selector also sees its slot word.
  buckets_[i % kBuckets].store(selector, std::memory_order_release);
  return selector;
}

}  // namespace qx9
