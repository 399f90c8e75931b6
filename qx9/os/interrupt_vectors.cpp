/*
 * Keeps 256 vectors under a mutex and resolves them through the code table only when an interrupt
 * is raised. A vector can therefore be set to any address; a bad one shows up as an exception from
 * raise, not from set.
 */
#include "qx9/os/interrupt_vectors.h"

#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

void unexpected_interrupt(CpuState&) {}

}  // namespace

// True for 19 vectors: the eight listed and the eleven from 0x34 to 0x3E.
bool has_bios_default(int number) {
  switch (number) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x23: case 0x24: case 0x75: return true;
    default: return number >= 0x34 && number <= 0x3E;
  }
}

InterruptVectors::InterruptVectors(CodeTable& code) : code_(code) {
  // One do-nothing routine serves all the default vectors, so raising one of them returns quietly
  // instead of throwing.
  const FarCode quiet = code.add_interrupt_routine(reinterpret_cast<const void*>(&unexpected_interrupt),
                                                   "default interrupt routine", unexpected_interrupt);
  for (std::size_t number = 0; number < vectors_.size(); ++number) {
    if (has_bios_default(static_cast<int>(number))) vectors_[number] = quiet;
  }
}

FarCode InterruptVectors::get(int number) const {
  std::lock_guard lock(mutex_);
  // Only the low byte counts, so any int is a valid index: 0x121 reads vector 0x21.
  return vectors_[number & 0xFF];
}

void InterruptVectors::set(int number, FarCode routine) {
  std::lock_guard lock(mutex_);
  vectors_[number & 0xFF] = routine;
}

std::array<FarCode, 256> InterruptVectors::snapshot() const {
  std::lock_guard lock(mutex_);
  return vectors_;
}

void InterruptVectors::raise(int number, CpuState& cpu) const {
  // get copies the vector and drops the lock before the routine runs, so the routine may itself
  // read or set vectors without deadlock.
  const FarCode vector = get(number);
  const CodeEntry* routine = code_.find(vector);
  const Hex name{static_cast<unsigned>(number & 0xFF), 2};
  if (vector.is_null() || routine == nullptr)
    throw UnhandledInterrupt(fmt::format("interrupt {} has no handler (vector {})", name, vector.address()));
  // The form is checked before the call because only an interrupt-style entry is to be called
  // through `interrupt_routine`.
  if (routine->form != CallingForm::kInterruptStyle)
    throw UnhandledInterrupt(
        fmt::format("interrupt {} vector names {}, which is not an interrupt routine", name, routine->name));
  routine->interrupt_routine(cpu);
}

}  // namespace qx9
