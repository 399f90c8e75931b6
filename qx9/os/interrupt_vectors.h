// The controller's interrupt vector table: a far code address per interrupt.
// Raising an interrupt calls the register-style routine its vector names; an
// interrupt nobody handles is a fault.
#pragma once

#include <array>
#include <mutex>
#include <stdexcept>

#include "qx9/machine/code_table.h"
#include "qx9/machine/cpu_state.h"

namespace qx9 {

class UnhandledInterrupt : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the chip's BIOS points vector `number` at a routine that returns at once
// before any program runs (the processor's and DOS's own: programs save and
// restore these).
bool has_bios_default(int number);

class InterruptVectors {
 public:
  // Its routines are found in `code`, which must outlive it.
  explicit InterruptVectors(CodeTable& code);
  FarCode get(int number) const;
  void set(int number, FarCode routine);
  // Throws UnhandledInterrupt for an empty vector or one that names no
  // register-style routine.
  void raise(int number, CpuState& cpu) const;
  std::array<FarCode, 256> snapshot() const;

 private:
  CodeTable& code_;
  mutable std::mutex mutex_;
  std::array<FarCode, 256> vectors_{};
};

}  // namespace qx9
