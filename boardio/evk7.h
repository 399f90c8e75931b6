// The EVK7 development kit as pinstate and pinswitch reach it: an 8-bit I/O port
// behind a chip select that the hardware setup call enables; and the main routine
// the two programs share.
#pragma once

#include <cstdint>

#include "cgi/CGI.h"
#include "cgi/resident_program.h"

namespace {

constexpr std::uint16_t kEvk7Port = 0x600;
constexpr std::uint16_t kEvk7ChipSelect = 0x40;

// Until this call the kit's chip select is off and its port is not decoded. The
// call reports nothing.
inline void evk7_setup() {
  REGS regs{};
  regs.h.ah = HARDWARE_SETUP;
  regs.x.dx = kEvk7ChipSelect;
  int86(HARDWARE_SERVICE_INT, &regs, &regs);
}

// One GET entry, installed with function 1 and served without end. A failed
// install is the programs' only way out: it ends with exit value 1, the usual
// value of a DOS program that failed.
inline int run_evk7_program(void (*start)(), const ResidentEntry& entry) {
  return run_resident({.start = start,
                       .entries = {&entry, 1},
                       .install = InstallCall::kRegisterBlock,
                       .pass_limit = ResidentProgram::kEndless,
                       .counter = {},
                       .report_removed = false,
                       .install_failure_exit_value = 1});
}

}  // namespace
