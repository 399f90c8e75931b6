// A 16-bit program's registers as the controller sets and checks them: the nine
// and the flags that the services and the calling forms deal in, and where its
// code and stack are.
#pragma once

#include <cstdint>

#include "qx9/machine/cpu_state.h"
#include "qx9/machine/far_address.h"

namespace qx9 {

struct GuestRegisters {
  CpuState cpu;
  std::uint16_t cs = 0, ip = 0, ss = 0, sp = 0;

  FarAddress code() const { return {cs, ip}; }
  FarAddress stack() const { return {ss, sp}; }
  bool operator==(const GuestRegisters&) const = default;
};

}  // namespace qx9
