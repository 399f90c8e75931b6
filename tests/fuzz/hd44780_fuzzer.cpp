// The HD44780 model fed any sequence of port accesses and pauses on a bus. After
// every step the module must be in a state it can be in: the address counter
// inside the RAM it addresses, two visible lines of 16 characters that are a window
// on the DDRAM, a lost access changing nothing, a taken one changing only what it
// names, and the busy flag agreeing with what is lost.
//
// Input: steps of two bytes, an operation (mod 8) and a value: write the
// instruction or the data register, read the status or the data register, read a
// word from either port (value bit 0), pause value or 16 * value microseconds,
// poll the status until ready.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qx9/boards/hd44780.h"
#include "qx9/machine/port_bus.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace qx9::fuzz {
namespace {

using Lcd = Hd44780;

enum class Step : std::uint8_t {
  kInstruction,
  kWriteData,
  kStatus,
  kReadData,
  kReadWord,
  kPause,
  kLongPause,
  kPollReady,
};

struct State {
  std::array<std::uint8_t, Lcd::kDdramSize> ddram;
  std::array<std::uint8_t, Lcd::kCgramSize> cgram;
  std::uint8_t address;
  bool cgram_selected;
  std::size_t violations;
  std::size_t instructions;
  BusTime now;

  static State of(const Lcd& lcd, const PortBus& bus) {
    return {lcd.ddram(),        lcd.cgram(),          lcd.address_counter(), lcd.addressing_cgram(),
            lcd.protocol_violations(), lcd.instruction_count(), bus.now()};
  }
  // The RAM byte under the address counter.
  std::uint8_t cell() const {
    return cgram_selected ? cgram[address]
                          : ddram[(address & Lcd::kLine1Address ? Lcd::kLineLength : 0) + (address & 0x3F)];
  }
  bool same_memory(const State& other) const {
    return ddram == other.ddram && cgram == other.cgram && address == other.address &&
           cgram_selected == other.cgram_selected;
  }
};

void check_address(const State& state) {
  if (state.cgram_selected) {
    check(state.address < Lcd::kCgramSize, "CGRAM address {:#04x} outside CGRAM", state.address);
  } else {
    const bool line0 = state.address < Lcd::kLineLength;
    const bool line1 = state.address >= Lcd::kLine1Address && state.address < Lcd::kLine1Address + Lcd::kLineLength;
    check(line0 || line1, "DDRAM address {:#04x} outside the two-line map", state.address);
  }
}

// Both lines show the same window of their DDRAM line, or blanks when dark.
void check_visible(const Lcd& lcd, const State& state) {
  const std::array<std::string, 2> lines = lcd.visible_lines();
  for (const std::string& line : lines)
    check(line.size() == Lcd::kVisibleColumns, "a visible line of {} characters", line.size());
  const std::string blank(Lcd::kVisibleColumns, static_cast<char>(Lcd::kBlank));
  if (!lcd.display_on()) {
    check(lines[0] == blank && lines[1] == blank, "display off, yet something shows");
    return;
  }
  const bool two_lines = lcd.function_set() & Lcd::kTwoLines;
  if (!two_lines) check(lines[1] == blank, "one-line mode, yet the bottom row shows");
  const auto shows = [&](std::size_t row, std::size_t shift) {
    for (std::size_t column = 0; column < Lcd::kVisibleColumns; ++column) {
      const std::uint8_t cell = state.ddram[row * Lcd::kLineLength + (shift + column) % Lcd::kLineLength];
      if (static_cast<std::uint8_t>(lines[row][column]) != cell) return false;
    }
    return true;
  };
  bool window = false;
  for (std::size_t shift = 0; shift < Lcd::kLineLength && !window; ++shift)
    window = shows(0, shift) && (!two_lines || shows(1, shift));
  check(window, "the visible lines are no window on the DDRAM");
}

// What a taken instruction must have done; its highest set bit names it.
void check_instruction(const Lcd& lcd, std::uint8_t instruction, const State& before, const State& after) {
  switch (std::bit_width(instruction)) {
    case 8: {
      const std::uint8_t address = instruction & Lcd::kAddressMask;
      const std::uint8_t want = (address & 0x3F) < Lcd::kLineLength ? address : before.address;
      check(after.address == want, "set DDRAM address {:#04x}: address {:#04x}", address, after.address);
      break;
    }
    case 7:
      check(after.address == (instruction & Lcd::kCgramAddressMask) && after.cgram_selected,
            "set CGRAM address {:#04x}: address {:#04x}", instruction, after.address);
      break;
    case 6:
      check(lcd.function_set() == (instruction & (Lcd::kDataLength8 | Lcd::kTwoLines | Lcd::kFont5x10)),
            "function set {:#04x} not taken", instruction);
      break;
    case 4:
      check(lcd.display_on() == ((instruction & Lcd::kDisplayOn) != 0) &&
                lcd.cursor_on() == ((instruction & Lcd::kCursorOn) != 0) &&
                lcd.blink_on() == ((instruction & Lcd::kBlinkOn) != 0),
            "display control {:#04x} not taken", instruction);
      break;
    case 1:
      for (std::uint8_t cell : after.ddram) check(cell == Lcd::kBlank, "clear left a character");
      [[fallthrough]];
    case 2:
      check(after.address == 0 && !after.cgram_selected, "home: address {:#04x}", after.address);
      break;
    default:  // shifts and entry mode show only in what follows
      break;
  }
  if (instruction != Lcd::kClearDisplay)
    check(after.ddram == before.ddram, "instruction {:#04x} wrote DDRAM", instruction);
  check(after.cgram == before.cgram, "instruction {:#04x} wrote CGRAM", instruction);
}

// A data write taken changes the one cell under the address counter.
void check_data_write(std::uint8_t value, const State& before, const State& after) {
  State want = before;
  want.address = after.address;
  (want.cgram_selected ? want.cgram[before.address]
                       : want.ddram[(before.address & Lcd::kLine1Address ? Lcd::kLineLength : 0) +
                                    (before.address & 0x3F)]) = value;
  check(after.ddram == want.ddram && after.cgram == want.cgram, "data write changed more than its cell");
  check(after.cgram_selected == before.cgram_selected, "data write switched the RAM");
}

struct Bench {
  Diagnostics diagnostics{[](std::string_view) {}};
  PortBus bus{diagnostics};
  Lcd lcd;
  Bench() { lcd.attach(bus); }
};

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  using namespace qx9::fuzz;
  Bench bench;
  PortBus& bus = bench.bus;
  const Lcd& lcd = bench.lcd;
  FuzzInput input(data, size);
  // Whether the last step's status read saw the module ready, and whether the last
  // step gave it work that keeps it busy for longer than one access.
  bool seen_ready = false;
  bool made_busy = false;
  for (std::size_t steps = size / 2; steps > 0; --steps) {
    const auto step = static_cast<Step>(input.byte() % 8);
    const std::uint8_t value = input.byte();
    const State before = State::of(lcd, bus);
    std::size_t accesses = 1;
    bool was_ready = seen_ready, was_busy = made_busy;
    seen_ready = made_busy = false;
    switch (step) {
      case Step::kInstruction:
        bus.out8(Lcd::kInstructionPort, value);
        break;
      case Step::kWriteData:
        bus.out8(Lcd::kDataPort, value);
        break;
      case Step::kStatus: {
        const std::uint8_t status = bus.in8(Lcd::kInstructionPort);
        check((status & Lcd::kAddressMask) == before.address, "status {:#04x} with address {:#04x}", status,
              before.address);
        check(!was_busy || (status & Lcd::kBusyFlag), "not busy right after work");
        seen_ready = !(status & Lcd::kBusyFlag);
        break;
      }
      case Step::kReadData: {
        const std::uint8_t got = bus.in8(Lcd::kDataPort);
        const bool lost = lcd.protocol_violations() != before.violations;
        check(got == (lost ? PortBus::kOpenBus : before.cell()), "data read {:#04x}, lost {}", got, lost);
        made_busy = !lost;
        break;
      }
      case Step::kReadWord: {
        // The module drives the low byte only, as for a byte read of the port.
        const bool data_port = value & 1;
        const std::uint16_t got = bus.in16(data_port ? Lcd::kDataPort : Lcd::kInstructionPort);
        const bool lost = lcd.protocol_violations() != before.violations;
        const std::uint8_t low = !data_port ? static_cast<std::uint8_t>(lcd.address_counter() | (got & Lcd::kBusyFlag))
                                 : lost     ? PortBus::kOpenBus
                                            : before.cell();
        check(got == (0xFF00 | low), "word read {:#06x}, want {:#06x}", got, 0xFF00 | low);
        made_busy = data_port && !lost;
        break;
      }
      case Step::kPause:
        bus.advance(value);
        accesses = value;
        break;
      case Step::kLongPause:
        bus.advance(BusTime{value} * 16);
        accesses = std::size_t{value} * 16;
        break;
      case Step::kPollReady:
        accesses = 0;
        for (; accesses < 2 * Lcd::kHomeTime && (bus.in8(Lcd::kInstructionPort) & Lcd::kBusyFlag); ++accesses) {}
        check(accesses < 2 * Lcd::kHomeTime, "busy for longer than the longest instruction");
        ++accesses;
        seen_ready = true;
        break;
    }
    const State after = State::of(lcd, bus);
    check_address(after);
    check_visible(lcd, after);
    check(after.now == before.now + accesses, "bus time {} after {} plus {}", after.now, before.now, accesses);
    const std::size_t lost = after.violations - before.violations;
    const std::size_t taken = after.instructions - before.instructions;
    check(lost <= 1, "{} violations counted in one access", lost);
    const bool may_be_lost = step == Step::kInstruction || step == Step::kWriteData || step == Step::kReadData ||
                             (step == Step::kReadWord && (value & 1));
    check(may_be_lost || lost == 0, "a violation counted for a step that cannot be one");
    check(!was_ready || lost == 0, "lost right after the module said it was ready");
    check(taken == (step == Step::kInstruction && lost == 0 ? 1u : 0u), "{} instructions counted", taken);
    if (lost == 1 || step == Step::kStatus || step == Step::kPause || step == Step::kLongPause ||
        step == Step::kPollReady) {
      check(after.same_memory(before), "a step that takes nothing changed the module");
      continue;
    }
    if (step == Step::kInstruction) {
      check_instruction(lcd, value, before, after);
      made_busy = value != 0;
    } else if (step == Step::kWriteData) {
      check_data_write(value, before, after);
      made_busy = true;
    }
  }
  return 0;
}
