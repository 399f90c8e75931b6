// The DOS functions that only a 16-bit program calls, as the DOS compilers'
// start-up code uses them: 09 (write a text to '$'), 25 and 35 (set and get a
// vector), 30 (version), 48h, 49h and 4Ah (the memory arena), 62h (the PSP), and
// interrupt 20h. Everything else goes to the DOS service native programs share
// (qx9/dos/dos_functions.h).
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

  GuestDos(GuestMemory& memory, DosArena& arena, std::uint16_t psp) : memory_(memory), arena_(arena), psp_(psp) {}

  // Interrupt 21h.
  void serve(CpuState& cpu, ProgramTask& task);
  // Interrupt 20h: the program ends with 0.
  static void end_program(CpuState& cpu, ProgramTask& task);

 private:
  // One of the functions above, those this class serves itself.
  void serve_own(CpuState& cpu, ProgramTask& task);
  void write_dollar_text(CpuState& cpu, ProgramTask& task);
  void memory_call(CpuState& cpu);

  GuestMemory& memory_;
  DosArena& arena_;
  std::uint16_t psp_;
};

}  // namespace qx9
