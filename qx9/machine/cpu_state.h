// The registers an interrupt routine sees and must give back: the nine that a
// register-style routine saves, and the flags that IRET restores.
#pragma once

#include <cstdint>

namespace qx9 {

struct CpuState {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  std::uint16_t flags = kInterruptFlag;

  static constexpr std::uint16_t kCarryFlag = 0x0001;
  static constexpr std::uint16_t kInterruptFlag = 0x0200;

  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
  bool operator==(const CpuState&) const = default;
};

}  // namespace qx9
