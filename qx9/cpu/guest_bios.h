// The BIOS interrupts a 16-bit program's C run time and console code call, served
// over the controller's console and clock: 10h (teletype output, cursor, video
// mode), 11h equipment, 12h memory size, 16h keyboard (the program's console
// input at a terminal; redirected input never reaches it), 1Ah clock. Other functions of these, and the BIOS interrupts the
// controller has no use for, return at once and are said once.
#pragma once

#include <cstdint>

#include "qx9/machine/cpu_state.h"

namespace qx9 {

class ProgramTask;

inline constexpr int kVideoInterrupt = 0x10, kEquipmentInterrupt = 0x11, kMemorySizeInterrupt = 0x12;
inline constexpr int kKeyboardInterrupt = 0x16, kClockInterrupt = 0x1A;

// Whether the BIOS routine of `number` is one served here, and whether one that
// only returns.
bool is_served_bios_interrupt(int number);
bool is_unserved_bios_interrupt(int number);

class GuestBios {
 public:
  // With the trace of calls, when the controller's DOS keeps it.
  void serve(int number, CpuState& cpu, ProgramTask& task);

 private:
  // Each false for a function not provided, which returns at once and is said once.
  bool serve_function(int number, CpuState& cpu, ProgramTask& task);
  bool video(CpuState& cpu, ProgramTask& task);
  bool keyboard(CpuState& cpu, ProgramTask& task);
  void wait_for_no_key(ProgramTask& task);
  static bool clock(CpuState& cpu, ProgramTask& task);
  static bool not_provided(int number, const CpuState& cpu, ProgramTask& task);
  static void pass_over(int number, ProgramTask& task);

  // Where teletype output has put the cursor.
  std::uint8_t row_ = 0, column_ = 0;
  bool said_no_keyboard_ = false;
};

}  // namespace qx9
