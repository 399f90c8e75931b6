// The interrupt vector table in a 16-bit program's memory, as the OS sets it up
// before the program starts: its own vectors point at entry stubs in its code page,
// each "INT n; RETF 2", so that a program which saves a vector and later chains to
// it, or calls it far, reaches the OS as on the chip. A program that points a
// vector at its own handler gets its handler.
#pragma once

#include <optional>

#include "qx9/cpu/guest_memory.h"

namespace qx9 {

// What the OS does at one of its own vectors.
enum class OsRoutine {
  kNone,         // no vector of the OS's
  kEndProgram,   // interrupt 20h
  kDos,          // 21h
  kCgiService,   // 0ABh
  kTaskService,  // 0ACh
  kHardwareSetup,  // 0A2h
  kDivideError,  // 0: a divide error the program has no handler for
  kQuiet,        // the BIOS's routines that return at once
  kBios,         // 10h, 11h, 12h, 16h and 1Ah (guest_bios.h)
  kUnservedBios, // the BIOS's other routines: they return at once, said once
};
OsRoutine os_routine(int number);

// Writes the entry stubs, the return stub and the table.
void install_os_vectors(GuestMemory& memory);

FarAddress entry_stub(int number);
// Where a CGI function returns to, in either calling form.
FarAddress return_stub();

FarAddress read_vector(GuestMemory& memory, int number);
void write_vector(GuestMemory& memory, int number, FarAddress handler);

// The interrupt whose entry stub holds the INT instruction just before `after`.
std::optional<int> stub_interrupt(FarAddress after);

}  // namespace qx9
