// The segments of the programs' own static objects and constants: the executable's
// image, numbered once per process at the first use of each object's far address,
// and the same for every controller (a far address in a program's static data, such
// as `FarPtr<const char> Name = MK_FP("x")`, is fixed before any controller runs).
// Entries never change once made; const objects and string literals are read-only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "qx9/machine/segment_slot.h"

namespace qx9 {

class StaticSegments {
 public:
  // Selectors 1 .. kEnd - 1; 0 is null.
  static constexpr std::uint16_t kEnd = 0x1000;

  // The selector of the object, made on first use. Throws when the image is full
  // or the object is bigger than a segment. Lock-free once made.
  static std::uint16_t selector_of(const void* base, std::size_t size, bool writable, const char* label);

  static SegmentSlot slot(std::uint16_t selector) {
    return SegmentSlot::unpack(slots_[selector].load(std::memory_order_acquire));
  }
  static const char* label(std::uint16_t selector) { return labels_[selector].load(std::memory_order_acquire); }

 private:
  static std::uint16_t find(std::uint64_t word);

  static std::array<std::atomic<std::uint64_t>, kEnd> slots_;
  static std::array<std::atomic<const char*>, kEnd> labels_;
  // Open addressing over the selectors made so far, keyed by their slot word.
  static constexpr std::size_t kBuckets = 2 * kEnd;
  static std::array<std::atomic<std::uint16_t>, kBuckets> buckets_;
  static std::mutex make_mutex_;
  static std::uint16_t next_;
};

}  // namespace qx9
