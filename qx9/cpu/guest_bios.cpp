#include "qx9/cpu/guest_bios.h"

#include <string_view>

#include "qx9/cpu/bios_call_description.h"
#include "qx9/os/controller.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kSetMode = 0x00, kSetCursor = 0x02, kGetCursor = 0x03, kTeletype = 0x0E, kGetMode = 0x0F;
constexpr std::uint8_t kReadKey = 0x00, kKeyStatus = 0x01, kShiftFlags = 0x02;
constexpr std::uint8_t kReadExtendedKey = 0x10, kExtendedKeyStatus = 0x11;
constexpr std::uint8_t kGetTicks = 0x00, kGetClockTime = 0x02, kGetClockDate = 0x04;
// 80 by 25 in colour, the mode a PC's display starts in.
constexpr std::uint8_t kTextMode = 0x03, kColumns = 80, kRows = 25;
constexpr std::uint16_t kCursorShape = 0x0607;
// No floppy drive, no coprocessor, an 80-column colour display.
constexpr std::uint16_t kEquipment = 0x0020;
constexpr std::uint16_t kConventionalKilobytes = 640;
constexpr std::uint16_t kZeroFlag = 0x0040;
constexpr std::uint8_t kEndOfInput = 0x1A;
constexpr std::uint8_t kCarriageReturn = 0x0D, kLineFeed = 0x0A, kBackspace = 0x08;

// Packs 0 to 99 as two decimal digits, one to a nibble: 59 becomes 5 << 4 | 9 = 59h. A larger
// value would not fit, so the year is split first: 2024 goes in as 20 and 24.
std::uint8_t bcd(int value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }
std::uint16_t word_of(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>(high << 8 | low); }
void clear_carry(CpuState& cpu) { cpu.flags &= static_cast<std::uint16_t>(~CpuState::kCarryFlag); }

}  // namespace

bool is_served_bios_interrupt(int number) {
  return number == kVideoInterrupt || number == kEquipmentInterrupt || number == kMemorySizeInterrupt ||
         number == kKeyboardInterrupt || number == kClockInterrupt;
}

bool is_unserved_bios_interrupt(int number) {
  switch (number) {
    case 0x05: case 0x13: case 0x14: case 0x15: case 0x17: case 0x18: case 0x19: case 0x1B: case 0x1C: return true;
    default: return false;
  }
}

void GuestBios::serve(int number, CpuState& cpu, ProgramTask& task) {
  DosCallLog& log = task.dos_system().call_log();
  if (!log.noting()) {
    serve_function(number, cpu, task);
    return;
  }
  TracedCall call;
  call.describe = describe_bios_call;
  call.family = "bios";
  call.interrupt = static_cast<std::uint8_t>(number);
  call.before = cpu;
  note_call(log, task.name(), call, [&] { return serve_function(number, cpu, task); },
            [&](TracedCall& served) { served.after = cpu; });
}

bool GuestBios::serve_function(int number, CpuState& cpu, ProgramTask& task) {
  switch (number) {
    case kVideoInterrupt: return video(cpu, task);
    case kEquipmentInterrupt: cpu.ax = kEquipment; return true;
    case kMemorySizeInterrupt: cpu.ax = kConventionalKilobytes; return true;
    case kKeyboardInterrupt: return keyboard(cpu, task);
    case kClockInterrupt: return clock(cpu, task);
    default: pass_over(number, task); return false;
  }
}

void GuestBios::pass_over(int number, ProgramTask& task) {
  task.controller().diagnostics().unimplemented_once(0x100000u | static_cast<std::uint32_t>(number),
                                                      "{}: BIOS interrupt {} is not provided; it returns at once",
                                                      task.name(), Hex{static_cast<unsigned>(number), 2});
}

bool GuestBios::not_provided(int number, const CpuState& cpu, ProgramTask& task) {
  task.controller().diagnostics().unimplemented_once(
      static_cast<std::uint32_t>(number) << 16 | cpu.ah(), "{}: BIOS interrupt {} function {} is not provided",
      task.name(), Hex{static_cast<unsigned>(number), 2}, Hex{cpu.ah(), 2});
  return false;
}

bool GuestBios::video(CpuState& cpu, ProgramTask& task) {
  switch (cpu.ah()) {
    case kTeletype: {
      const char c = static_cast<char>(cpu.al());
      task.write_console(std::string_view(&c, 1));
      if (c == kCarriageReturn) {
        column_ = 0;
      } else if (c == kLineFeed) {
        if (row_ + 1 < kRows) ++row_;
      } else if (c == kBackspace) {
        if (column_ > 0) --column_;
      } else if (++column_ == kColumns) {
        column_ = 0;
        if (row_ + 1 < kRows) ++row_;
      }
      return true;
    }
    case kGetCursor:
      cpu.dx = word_of(row_, column_);
      cpu.cx = kCursorShape;
      return true;
    case kSetCursor:
      row_ = static_cast<std::uint8_t>(cpu.dx >> 8);
      column_ = static_cast<std::uint8_t>(cpu.dx);
      return true;
    case kGetMode:
      cpu.ax = word_of(kColumns, kTextMode);
      cpu.bx &= 0x00FF;
      return true;
    case kSetMode: return true;  // the console is the one mode there is
    default: return not_provided(kVideoInterrupt, cpu, task);
  }
}

// Redirected input never reaches the keyboard: only at a terminal are its bytes
// the keys.
bool GuestBios::keyboard(CpuState& cpu, ProgramTask& task) {
  ConsoleInput& input = *task.dos().input;
  const bool keys = input.is_terminal();
  switch (cpu.ah()) {
    case kReadKey:
    case kReadExtendedKey:
      if (!keys) wait_for_no_key(task);
      cpu.ax = input.take(task).value_or(kEndOfInput);
      return true;
    case kKeyStatus:
    case kExtendedKeyStatus:
      if (const std::optional<std::uint8_t> key = keys ? input.peek() : std::nullopt) {
        cpu.ax = *key;
        cpu.flags &= static_cast<std::uint16_t>(~kZeroFlag);
      } else {
        cpu.flags |= kZeroFlag;
      }
      return true;
    case kShiftFlags: cpu.ax &= 0xFF00; return true;
    default: return not_provided(kKeyboardInterrupt, cpu, task);
  }
}

// As a PC whose keys no one presses: the program waits until it is stopped,
// serving its calls meanwhile.
void GuestBios::wait_for_no_key(ProgramTask& task) {
  if (!said_no_keyboard_)
    task.diagnostics().guest_error("{}: waits for a key, which its redirected input never gives", task.name());
  said_no_keyboard_ = true;
  task.block([] { return false; }, std::nullopt);
}

bool GuestBios::clock(CpuState& cpu, ProgramTask& task) {
  DosClock& clock = task.controller().dos().clock();
  switch (cpu.ah()) {
    case kGetTicks: {
      const std::uint32_t ticks = clock.ticks_since_midnight();
      cpu.cx = static_cast<std::uint16_t>(ticks >> 16);
      cpu.dx = static_cast<std::uint16_t>(ticks);
      cpu.ax &= 0xFF00;  // midnight has not passed since the last read
      return true;
    }
    case kGetClockTime: {
      const DosDateTime now = clock.now();
      cpu.cx = word_of(bcd(now.hour), bcd(now.minute));
      cpu.dx = word_of(bcd(now.second), 0);
      clear_carry(cpu);
      return true;
    }
    case kGetClockDate: {
      const DosDateTime now = clock.now();
      cpu.cx = word_of(bcd(now.year / 100), bcd(now.year % 100));
      cpu.dx = word_of(bcd(now.month), bcd(now.day));
      clear_carry(cpu);
      return true;
    }
    default: return not_provided(kClockInterrupt, cpu, task);
  }
}

}  // namespace qx9
