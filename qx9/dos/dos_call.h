// One call of a DOS function in progress: the registers it came with and goes back
// with, the program that made it, and the answers every function gives alike.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "qx9/dos/dos_caller.h"
#include "qx9/dos/dos_errors.h"
#include "qx9/dos/dos_functions.h"
#include "qx9/dos/dos_process.h"
#include "qx9/machine/cpu_state.h"

namespace qx9 {

constexpr std::uint8_t low_byte(std::uint16_t word) { return static_cast<std::uint8_t>(word); }
constexpr std::uint8_t high_byte(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }

struct DosCall {
  CpuState& cpu;
  DosCaller& caller;

  DosProcess& process() const { return caller.dos(); }
  DosSystem& system() const { return caller.dos_system(); }
  Memory& memory() const { return caller.memory(); }

  void succeed() const { cpu.flags &= static_cast<std::uint16_t>(~CpuState::kCarryFlag); }
  // Carry set, the code in AX, kept for 59h.
  void fail(DosError error) const {
    process().last_error = error;
    cpu.ax = static_cast<std::uint16_t>(error);
    cpu.flags |= CpuState::kCarryFlag;
  }
  void answer(DosError error) const {
    if (error == DosError::kNone) {
      succeed();
    } else {
      fail(error);
    }
  }
  // The NUL-terminated name at `address`.
  std::string name_at(FarAddress address) const { return std::string(memory().text(address, "DOS file name")); }
  void set_al(std::uint8_t value) const { cpu.ax = static_cast<std::uint16_t>((cpu.ax & 0xFF00) | value); }
};

// Each serves the functions of its concern; false for a function it has none of.
bool serve_console_call(const DosCall& call);
bool serve_file_call(const DosCall& call);
bool serve_directory_call(const DosCall& call);

}  // namespace qx9

namespace qx9 {

// Up to `into`'s size bytes of console input: waits for the first, then takes what
// is there; none at the end of input.
std::size_t read_console(const DosCall& call, std::span<std::byte> into);

}  // namespace qx9
