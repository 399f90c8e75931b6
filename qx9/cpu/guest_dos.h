// The DOS functions that only a 16-bit program calls, as the DOS compilers'
// start-up code and console output use them: 06 (console I/O), 09 (write a text
// to '$'), 25 and 35 (set and get a vector), 30 (version), 44h 00h (device
// information of handles 0 to 2), 48h, 49h and 4Ah (the memory arena), and
// interrupt 20h. Everything else goes to the OS's own DOS service (02, 40h, 4Ch,
// and the carry-and-AX-1 answer to a function it does not provide).
#pragma once

#include <cstdint>

#include "qx9/cpu/dos_arena.h"
#include "qx9/machine/cpu_state.h"

namespace qx9 {

class ProgramTask;

class GuestDos {
 public:
  static constexpr std::uint8_t kVersionMajor = 5;
  static constexpr std::uint8_t kVersionMinor = 0;
  // What 44h 00h answers for the console's handles: a character device, the
  // console's input and output.
  static constexpr std::uint16_t kConsoleDeviceInfo = 0x80D3;

  GuestDos(GuestMemory& memory, DosArena& arena, std::uint16_t psp) : memory_(memory), arena_(arena), psp_(psp) {}

  // Interrupt 21h.
  void serve(CpuState& cpu, ProgramTask& task);
  // Interrupt 20h: the program ends with 0.
  static void end_program(CpuState& cpu, ProgramTask& task);

 private:
  void write_dollar_text(CpuState& cpu, ProgramTask& task);
  void device_information(CpuState& cpu, ProgramTask& task);
  void memory_call(CpuState& cpu);

  GuestMemory& memory_;
  DosArena& arena_;
  std::uint16_t psp_;
};

}  // namespace qx9
