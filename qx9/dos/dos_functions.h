// Interrupt 21h's functions shared by native and 16-bit programs, served over the
// program's memory (memory.h) for the program that raised the interrupt.
#pragma once

#include <string_view>

#include "qx9/machine/cpu_state.h"

namespace qx9 {

class DosCaller;

constexpr int kDosInterrupt = 0x21;

// The function AH asks for; one not provided is refused as DOS refuses it.
void serve_dos_function(CpuState& cpu, DosCaller& caller);
// As DOS's console output writes: to handle 1, wherever it points.
void write_standard_output(DosCaller& caller, std::string_view bytes);
// AL = 0 for the functions older than handles, carry and AX = 1 for the others,
// said once per function.
void refuse_dos_function(CpuState& cpu, DosCaller& caller);

}  // namespace qx9
