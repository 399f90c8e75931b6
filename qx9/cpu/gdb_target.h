// What the debugger's protocol works on: one 16-bit program's registers, its
// megabyte and its breakpoints and watchpoints. Linear addresses throughout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qx9/cpu/debug_points.h"

namespace qx9 {

// The registers in the order of the `g` packet.
enum class GdbRegister { kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi, kEip, kEflags, kCs, kSs, kDs, kEs, kFs, kGs };

class GdbTarget {
 public:
  static constexpr int kRegisters = 16;

  virtual ~GdbTarget() = default;
  virtual std::uint32_t read_register(GdbRegister reg) = 0;
  virtual void write_register(GdbRegister reg, std::uint32_t value) = 0;
  // Linear addresses below memory_bytes().
  virtual std::uint32_t memory_bytes() const = 0;
  virtual void read_memory(std::uint32_t address, std::span<std::byte> bytes) = 0;
  virtual void write_memory(std::uint32_t address, std::span<const std::byte> bytes) = 0;
  // The breakpoints and watchpoints set now, after every change.
  virtual void set_points(const std::vector<DebugPoint>& points) = 0;
};

}  // namespace qx9
