// One segment descriptor in a single word, so a lookup is one atomic load: the
// host base (user-space addresses fit 47 bits), whether the program may write,
// and the size less one (1 to 0x10000 bytes). The word 0 is "not mapped".
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx9 {

inline constexpr std::size_t kMaxSegmentBytes = 0x10000;

struct SegmentSlot {
  std::uintptr_t base = 0;  // 0: not mapped
  std::uint32_t size = 0;
  bool writable = false;

  static constexpr unsigned kSizeBits = 16;
  static constexpr std::uint64_t kWritableBit = std::uint64_t{1} << kSizeBits;
  static constexpr unsigned kBaseShift = kSizeBits + 1;
  static constexpr std::uintptr_t kMaxBase = (std::uintptr_t{1} << (64 - kBaseShift)) - 1;

  static SegmentSlot unpack(std::uint64_t word) {
    if (word == 0) return {};
    return {static_cast<std::uintptr_t>(word >> kBaseShift),
            static_cast<std::uint32_t>((word & (kWritableBit - 1)) + 1), (word & kWritableBit) != 0};
  }
  // size must be 1 to kMaxSegmentBytes and base non-zero and at most kMaxBase.
  std::uint64_t pack() const {
    return std::uint64_t{base} << kBaseShift | (writable ? kWritableBit : 0) | (size - 1);
  }
};

}  // namespace qx9
