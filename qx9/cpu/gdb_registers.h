// The registers as the remote protocol carries them. First i386's, as gdb lays
// them out for the i8086 too (the `g` packet: eax..edi, eip, eflags, cs, ss, ds,
// es, fs, gs, then the FPU's, always zero here); eip holds the linear CS * 16 +
// IP, the others their 16-bit values. Then real mode's own view, read and written
// one at a time: ax..di, al..bh and ip, unsigned, found by name before gdb's own
// ax..di and al..bh, which are signed and would make BP FFF4 into -12.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qx9/cpu/gdb_target.h"

namespace qx9 {

class GdbRegisters {
 public:
  explicit GdbRegisters(GdbTarget& target) : target_(target) {}

  // The target description that names them.
  static std::string_view target_xml();

  std::string read_all();                              // g
  std::string write_all(std::string_view hex);         // G
  std::string read_one(std::string_view number);       // p
  std::string write_one(std::string_view assignment);  // P

 private:
  std::string read_real_mode(std::uint32_t n);
  void write_real_mode(std::uint32_t n, std::uint32_t value);

  GdbTarget& target_;
};

}  // namespace qx9
