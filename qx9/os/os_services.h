// The operating system's interrupt handlers: DOS (0x21), the CGI service (0xAB),
// the task wait (0xAC) and the hardware setup call (0xA2). Each serves the task
// that raised it, through its memory, so a native program's int86x and a 16-bit
// program's INT reach the same code.
#pragma once

#include "qx9/dos/dos_functions.h"
#include "qx9/machine/cpu_state.h"
#include "qx9/os/interrupt_vectors.h"

namespace qx9 {

class ProgramTask;

// DOS's number is DOS's (dos_functions.h), the other three are the programs' own
// (cgi_records.h): the OS answers there.

// DOS's functions (dos_functions.h).
void dos_service(CpuState& cpu, ProgramTask& task);
void cgi_service(CpuState& cpu, ProgramTask& task);
void task_service(CpuState& cpu, ProgramTask& task);
void hardware_service(CpuState& cpu, ProgramTask& task);

// Points the vectors of the four interrupts at those handlers.
void install_os_services(InterruptVectors& vectors, CodeTable& code);

}  // namespace qx9
