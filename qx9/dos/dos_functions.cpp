// Interrupt 21h as native and 16-bit programs share it: the functions of the
// console, the files, the directories and the clock, the program's end, and the
// answer DOS gives a function it does not have.
#include "qx9/dos/dos_functions.h"

#include "qx9/dos/dos_call.h"
#include "qx9/dos/dos_call_trace.h"
#include "qx9/dos/dos_system.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kGetDate = 0x2A, kSetDate = 0x2B, kGetTime = 0x2C, kSetTime = 0x2D;
constexpr std::uint8_t kBreakFlag = 0x33, kEndProgram = 0x4C, kChildReturnCode = 0x4D, kExtendedError = 0x59;
// The first function that answers with the carry: the ones before it are older
// than handles and answer AL = 0 when they are not provided.
constexpr std::uint8_t kFirstHandleEra = 0x2F;
constexpr std::uint8_t kGetBreak = 0x00, kSetBreak = 0x01, kBootDrive = 0x05;
constexpr std::uint8_t kDriveNumberC = 3;
constexpr std::uint8_t kRefused = 0xFF;

// These functions are older than the carry convention: a date or time the clock does not take is
// told by AL = FFh, and the flags are left alone.
bool serve_clock_call(const DosCall& call) {
  CpuState& cpu = call.cpu;
  DosClock& clock = call.system().clock();
  switch (cpu.ah()) {
    case kGetDate: {
      const DosDateTime now = clock.now();
      cpu.cx = static_cast<std::uint16_t>(now.year);
      // Month in DH and day in DL: 25 December gives DX = 0C19h.
      cpu.dx = static_cast<std::uint16_t>(now.month << 8 | now.day);
      call.set_al(static_cast<std::uint8_t>(now.weekday));
      return true;
    }
    case kSetDate: call.set_al(clock.set_date(cpu.cx, high_byte(cpu.dx), low_byte(cpu.dx)) ? 0 : kRefused); return true;
    case kGetTime: {
      const DosDateTime now = clock.now();
      cpu.cx = static_cast<std::uint16_t>(now.hour << 8 | now.minute);
      cpu.dx = static_cast<std::uint16_t>(now.second << 8 | now.hundredths);
      return true;
    }
    case kSetTime: call.set_al(clock.set_time(high_byte(cpu.cx), low_byte(cpu.cx), high_byte(cpu.dx), low_byte(cpu.dx)) ? 0 : kRefused); return true;
    default: return false;
  }
}

bool serve_program_call(const DosCall& call) {
  CpuState& cpu = call.cpu;
  // Has no case in the switch below. Were end_program to return, the call would fall to the
  // default and be refused as not provided.
  if (cpu.ah() == kEndProgram) call.caller.end_program(cpu.al());
  switch (cpu.ah()) {
    case kBreakFlag:
      if (cpu.al() == kGetBreak) {
        // Only DL carries the answer; DH keeps what the program had in it.
        cpu.dx = static_cast<std::uint16_t>((cpu.dx & 0xFF00) | (call.process().break_check ? 1 : 0));
      } else if (cpu.al() == kSetBreak) {
        call.process().break_check = (cpu.dx & 0xFF) != 0;
      } else if (cpu.al() == kBootDrive) {
        cpu.dx = static_cast<std::uint16_t>((cpu.dx & 0xFF00) | kDriveNumberC);
      } else {
        call.set_al(kRefused);
      }
      return true;
    case kChildReturnCode: cpu.ax = 0; return true;  // no child has run
    // Reports the process's last error without clearing it here. After kFileNotFound, AX is 2, BX
    // is 0803h and CH is 2, while CL is kept.
    case kExtendedError: {
      const DosError last = call.process().last_error;
      const DosErrorClass described = classify(last);
      cpu.ax = static_cast<std::uint16_t>(last);
      cpu.bx = static_cast<std::uint16_t>(described.error_class << 8 | described.action);
      cpu.cx = static_cast<std::uint16_t>((cpu.cx & 0x00FF) | described.locus << 8);
      return true;
    }
    default: return false;
  }
}

}  // namespace

void serve_dos_function(CpuState& cpu, DosCaller& caller) {
  // Held for the whole call, so programs sharing this DOS are served one at a time and the
  // handlers need no lock of their own for its state.
  const std::lock_guard lock(caller.dos().mutex);
  trace_dos_call(cpu, caller, [&] {
    const DosCall call{cpu, caller};
    // The first family that knows AH answers and ends the chain, so a function must be claimed by
    // one family only. Only when all five decline is it refused, and the result tells the trace
    // which it was.
    if (serve_console_call(call) || serve_file_call(call) || serve_directory_call(call) || serve_clock_call(call) ||
        serve_program_call(call))
      return true;
    refuse_dos_function(cpu, caller);
    return false;
  });
}

void refuse_dos_function(CpuState& cpu, DosCaller& caller) {
  caller.diagnostics().unimplemented_once(kDosInterrupt << 8 | cpu.ah(), "{}: DOS function {} is not provided",
                                          caller.name(), Hex{cpu.ah(), 2});
  if (cpu.ah() < kFirstHandleEra) {
    // Clears AL alone; AH and the flags stay as the program set them.
    cpu.ax &= 0xFF00;
    return;
  }
  cpu.ax = static_cast<std::uint16_t>(DosError::kInvalidFunction);
  cpu.flags |= CpuState::kCarryFlag;
}

}  // namespace qx9
