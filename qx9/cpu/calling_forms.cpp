#include "qx9/cpu/calling_forms.h"

#include <fmt/format.h>

#include <cstring>

#include "qx9/cpu/guest_vectors.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/os/executable.h"

namespace qx9 {
namespace {

// Distinct values, so a register the function forgets to restore shows.
GuestRegisters server_registers(FarAddress function, FarAddress stack) {
  GuestRegisters registers;
  CpuState& cpu = registers.cpu;
  cpu.ax = 0x1A1A;
  cpu.bx = 0x2B2B;
  cpu.cx = 0x3C3C;
  cpu.dx = 0x4D4D;
  cpu.si = 0x5E5E;
  cpu.di = 0x7A7A;
  cpu.bp = 0x6F6F;
  cpu.ds = guest::kOsDataSegment;
  cpu.es = 0x8B8B;
  cpu.flags = CpuState::kInterruptFlag | 0x0002;
  registers.cs = function.segment;
  registers.ip = function.offset;
  registers.ss = stack.segment;
  registers.sp = stack.offset;
  return registers;
}

void push(GuestMemory& memory, GuestRegisters& registers, std::uint16_t word) {
  registers.sp = static_cast<std::uint16_t>(registers.sp - 2);
  std::memcpy(memory.bytes(registers.stack(), 2, Access::kWrite, "server stack"), &word, 2);
}

struct Kept {
  const char* name;
  std::uint16_t (*value)(const GuestRegisters&);
};
constexpr Kept kAx{"AX", [](const GuestRegisters& r) { return r.cpu.ax; }};
constexpr Kept kBx{"BX", [](const GuestRegisters& r) { return r.cpu.bx; }};
constexpr Kept kCx{"CX", [](const GuestRegisters& r) { return r.cpu.cx; }};
constexpr Kept kDx{"DX", [](const GuestRegisters& r) { return r.cpu.dx; }};
constexpr Kept kSi{"SI", [](const GuestRegisters& r) { return r.cpu.si; }};
constexpr Kept kDi{"DI", [](const GuestRegisters& r) { return r.cpu.di; }};
constexpr Kept kBp{"BP", [](const GuestRegisters& r) { return r.cpu.bp; }};
constexpr Kept kDs{"DS", [](const GuestRegisters& r) { return r.cpu.ds; }};
constexpr Kept kEs{"ES", [](const GuestRegisters& r) { return r.cpu.es; }};
constexpr Kept kSs{"SS", [](const GuestRegisters& r) { return r.ss; }};
constexpr Kept kSp{"SP", [](const GuestRegisters& r) { return r.sp; }};
constexpr Kept kFlags{"flags", [](const GuestRegisters& r) { return r.cpu.flags; }};
constexpr Kept kStackStyleKeeps[] = {kBp, kSi, kDi, kDs, kSs, kSp};
constexpr Kept kRegisterStyleKeeps[] = {kAx, kBx, kCx, kDx, kSi, kDi, kBp, kDs, kEs, kFlags, kSs, kSp};

}  // namespace

GuestRegisters enter_call(GuestMemory& memory, CallingForm form, FarAddress function, FarAddress record,
                          FarAddress stack) {
  GuestRegisters registers = server_registers(function, stack);
  if (form == CallingForm::kStackStyle) {
    push(memory, registers, record.segment);
    push(memory, registers, record.offset);
  } else {
    registers.cpu.es = record.segment;
    registers.cpu.di = record.offset;
    push(memory, registers, registers.cpu.flags);
  }
  push(memory, registers, return_stub().segment);
  push(memory, registers, return_stub().offset);
  return registers;
}

void check_return(CallingForm form, const GuestRegisters& entered, FarAddress stack, const GuestRegisters& returned) {
  // What the caller had before it pushed anything.
  GuestRegisters before = entered;
  before.ss = stack.segment;
  before.sp = stack.offset;
  const auto check = [&](const auto& keeps) {
    for (const Kept& kept : keeps) {
      if (kept.value(before) != kept.value(returned))
        throw CgiCallFault(fmt::format("returned with {} = {}, called with {}", kept.name,
                                       Hex{kept.value(returned), 4}, Hex{kept.value(before), 4}));
    }
  };
  if (form == CallingForm::kStackStyle) {
    check(kStackStyleKeeps);
  } else {
    check(kRegisterStyleKeeps);
  }
}

}  // namespace qx9
