// Loads a DOS executable into the arena as DOS does: an environment block, then
// the program's block with its PSP (the command tail from the launcher's
// arguments) and the image, an .EXE's relocations applied; the registers it
// starts with.
#pragma once

#include <cstdint>
#include <string_view>

#include "qx9/cpu/dos_arena.h"
#include "qx9/cpu/dos_image.h"
#include "qx9/cpu/guest_registers.h"

namespace qx9 {

struct LoadedProgram {
  std::uint16_t psp = 0;
  GuestRegisters start;
  bool tail_cut = false;  // the command tail was longer than a PSP holds
};

// `path` is the program's name as DOS shows it ("C:\HELLO.COM"), `command_tail`
// the tail as the shell passes it (" ARG1 ARG2"). Throws BadExecutable when the
// program does not fit the arena or a relocation lies outside it.
LoadedProgram load_dos_program(GuestMemory& memory, DosArena& arena, const DosImage& image, std::string_view path,
                               std::string_view command_tail);

}  // namespace qx9
