// What the server's registers hold when it calls a CGI function, and the check of
// what the function must give back, the same for every kind of program.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "qx9/machine/cpu_state.h"

namespace qx9 {

// Distinct values, so a register the function forgets to restore shows. DS, ES
// and DI are the caller's to set: they depend on the form and the program.
CpuState server_registers();

struct KeptRegister {
  const char* name;
  std::uint16_t entered;
  std::uint16_t returned;
};
// Throws CgiCallFault naming the first register that came back changed.
void check_kept(std::initializer_list<KeptRegister> registers);

}  // namespace qx9
