// What a debugger asks the CPU core to stop at: a breakpoint before the
// instruction at a linear address, or a watchpoint after an instruction that
// writes, reads or touches any byte of a linear range.
#pragma once

#include <cstdint>

namespace qx9 {

struct DebugPoint {
  enum class Kind { kBreak, kWrite, kRead, kAccess };
  Kind kind = Kind::kBreak;
  std::uint32_t address = 0;  // linear: segment * 16 + offset
  std::uint32_t length = 1;
  bool operator==(const DebugPoint&) const = default;
};

}  // namespace qx9
