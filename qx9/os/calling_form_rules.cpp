/*
 * Supplies the register values for entering a CGI function and faults a call that changes a
 * register it must keep.
 */
#include "qx9/os/calling_form_rules.h"

#include "qx9/machine/diagnostics.h"
#include "qx9/os/executable.h"

namespace qx9 {

CpuState server_registers() {
  CpuState cpu;
  cpu.ax = 0x1A1A;
  cpu.bx = 0x2B2B;
  cpu.cx = 0x3C3C;
  cpu.dx = 0x4D4D;
  cpu.si = 0x5E5E;
  cpu.bp = 0x6F6F;
  // Bit 1 of the x86 flags register always reads as one.
  cpu.flags = CpuState::kInterruptFlag | 0x0002;
  return cpu;
}

void check_kept(std::initializer_list<KeptRegister> registers) {
  for (const KeptRegister& kept : registers) {
    if (kept.entered != kept.returned)
      throw CgiCallFault(fmt::format("returned with {} = {}, entered with {}", kept.name, Hex{kept.returned, 4},
                                     Hex{kept.entered, 4}));
  }
}

}  // namespace qx9
