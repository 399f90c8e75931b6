/*
 * Builds the registers and stack with which a 16-bit function starts, and afterwards checks what
 * it gave back. enter_call() pushes the argument or flags and then the return address;
 * check_return() takes the registers it produced, together with the same stack address, and
 * compares them with those at the return.
 */
#include "qx9/cpu/calling_forms.h"

#include <cstring>

#include "qx9/cpu/guest_vectors.h"
#include "qx9/os/calling_form_rules.h"

namespace qx9 {
namespace {

// The starting point for both forms. Register-style calls then replace ES and DI with the record's
// address; stack-style calls keep the values set here, and DI is among the registers they must
// give back.
GuestRegisters entry_registers(FarAddress function, FarAddress stack) {
  GuestRegisters registers;
  registers.cpu = server_registers();
  registers.cpu.di = 0x7A7A;
  registers.cpu.ds = guest::kOsDataSegment;
  registers.cpu.es = 0x8B8B;
  registers.cs = function.segment;
  registers.ip = function.offset;
  registers.ss = stack.segment;
  registers.sp = stack.offset;
  return registers;
}

void push(GuestMemory& memory, GuestRegisters& registers, std::uint16_t word) {
  // The stack grows downwards and SP wraps within 16 bits, so a push at SP 0 writes to offset
  // 0xFFFE of the same segment.
  registers.sp = static_cast<std::uint16_t>(registers.sp - 2);
  std::memcpy(memory.bytes(registers.stack(), 2, Access::kWrite, "server stack"), &word, 2);
}

}  // namespace

GuestRegisters enter_call(GuestMemory& memory, CallingForm form, FarAddress function, FarAddress record,
                          FarAddress stack) {
  GuestRegisters registers = entry_registers(function, stack);
  if (form == CallingForm::kStackStyle) {
    push(memory, registers, record.segment);
    push(memory, registers, record.offset);
  } else {
    registers.cpu.es = record.segment;
    registers.cpu.di = record.offset;
    push(memory, registers, registers.cpu.flags);
  }
  // The segment goes first so that the offset ends up at the lower address, where RETF and IRET
  // pop it. From SP 0x0100 a stack-style function starts at 0x00F8 and a register-style one at
  // 0x00FA.
  push(memory, registers, return_stub().segment);
  push(memory, registers, return_stub().offset);
  return registers;
}

void check_return(CallingForm form, const GuestRegisters& entered, FarAddress stack, const GuestRegisters& returned) {
  // What the caller had before it pushed anything.
  GuestRegisters before = entered;
  // The entry SP lies below the pushed words, which the function's own return removes, so SP is
  // compared with the original stack top instead.
  before.ss = stack.segment;
  before.sp = stack.offset;
  const CpuState& was = before.cpu;
  const CpuState& is = returned.cpu;
  if (form == CallingForm::kStackStyle) {
    check_kept({{"BP", was.bp, is.bp},
                {"SI", was.si, is.si},
                {"DI", was.di, is.di},
                {"DS", was.ds, is.ds},
                {"SS", before.ss, returned.ss},
                {"SP", before.sp, returned.sp}});
  } else {
    check_kept({{"AX", was.ax, is.ax},
                {"BX", was.bx, is.bx},
                {"CX", was.cx, is.cx},
                {"DX", was.dx, is.dx},
                {"SI", was.si, is.si},
                {"DI", was.di, is.di},
                {"BP", was.bp, is.bp},
                {"DS", was.ds, is.ds},
                {"ES", was.es, is.es},
                {"flags", was.flags, is.flags},
                {"SS", before.ss, returned.ss},
                {"SP", before.sp, returned.sp}});
  }
}

}  // namespace qx9
