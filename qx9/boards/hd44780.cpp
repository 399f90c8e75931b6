/*
 * Runs the display controller as a state machine on bus time: an accepted instruction or data
 * access sets busy_until_, and a write or data read before then is dropped and counted. read() and
 * write() copy the state beforehand and compare it afterwards, so the tap gets at most one change
 * per access. Tasks that changed something stay in bursts_ until end_burst() sends the visible
 * rows.
 */
#include "qx9/boards/hd44780.h"

#include <algorithm>
#include <bit>

#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kColumnMask = 0x3F;

// Turns a display address into an array index: 0x27 gives 39, 0x40 gives 40 and 0x67 gives 40 + 39
// = 79. The column must be below kLineLength; execute() refuses other addresses and step_address()
// steps over the gap.
std::size_t ddram_index(std::uint8_t address) {
  return (address & Hd44780::kLine1Address ? Hd44780::kLineLength : 0) + (address & kColumnMask);
}

}  // namespace

Hd44780::Hd44780(std::uint16_t instruction_port, std::uint16_t data_port)
    : instruction_port_(instruction_port), data_port_(data_port) {}

void Hd44780::attach(PortBus& bus, MachineTap* tap) {
  bus_ = &bus;
  tap_ = tap;
  bus.attach(instruction_port_, instruction_port_, *this);
  bus.attach(data_port_, data_port_, *this);
}

void Hd44780::end_burst(BusTask task) {
  const PortBus::Lock lock(bus_);
  const auto burst = std::find(bursts_.begin(), bursts_.end(), task);
  // Only tell_if_changed() lists a task, and only with a tap present, so tap_ is used below
  // without a null test.
  if (burst == bursts_.end()) return;
  bursts_.erase(burst);
  LcdShown shown;
  const std::array<std::string, LcdState::kRows> lines = state_.visible_lines();
  for (std::size_t row = 0; row < LcdState::kRows; ++row)
    std::copy(lines[row].begin(), lines[row].end(), shown.rows[row].begin());
  tap_->note({lock.now(), task, shown});
}

std::uint8_t Hd44780::read(std::uint16_t port, BusTime now) {
  // A status read is answered even while busy and changes nothing, so a program can poll it: at
  // address 0x45 it gives 0xC5 while busy and 0x45 after.
  if (port == instruction_port_) return static_cast<std::uint8_t>((busy(now) ? kBusyFlag : 0) | state_.address);
  const LcdState before = state_;
  std::uint8_t value = PortBus::kOpenBus;
  if (busy(now)) {
    violation(port, "read of");
  } else {
    busy_until_ = now + kDataTime;
    value = read_data();
  }
  tell_if_changed(before, now);
  return value;
}

void Hd44780::write(std::uint16_t port, std::uint8_t value, BusTime now) {
  const LcdState before = state_;
  // Both ports lose a write while busy. A lost instruction neither extends the busy time nor adds
  // to instructions_.
  if (busy(now)) {
    violation(port, "write to");
  } else if (port == instruction_port_) {
    ++instructions_;
    busy_until_ = now + execute(value);
  } else {
    busy_until_ = now + kDataTime;
    write_data(value);
  }
  tell_if_changed(before, now);
}

void Hd44780::tell_if_changed(const LcdState& before, BusTime now) {
  if (tap_ == nullptr || state_ == before) return;
  const BusTask task = bus_->accessing_task();
  tap_->note({now, task, LcdChanged{}});
  // One entry per task is enough, and end_burst() relies on it by erasing only the first match.
  if (std::find(bursts_.begin(), bursts_.end(), task) == bursts_.end()) bursts_.push_back(task);
}

BusTime Hd44780::execute(std::uint8_t instruction) {
  // The highest set bit picks the instruction and the bits below it are operands: 0x38 has width
  // 6, so it is a function set with DL and N on.
  switch (std::bit_width(instruction)) {
    case 8: {  // 1 A A A A A A A
      const auto address = static_cast<std::uint8_t>(instruction & kAddressMask);
      // The datasheet leaves addresses between the lines undefined; we refuse them.
      if ((address & kColumnMask) >= kLineLength) {
        // 0xA8 asks for address 0x28, column 40, one past the end of the line. The counter and the
        // RAM selection stay as they were, but the module is still busy for the usual time.
        bus_->say(DiagnosticTier::kGuestError, "LCD: DDRAM address {} lies outside the two-line map: ignored",
                  Hex{address, 2});
        return kExecutionTime;
      }
      state_.address = address;
      state_.addressing_cgram = false;
      return kExecutionTime;
    }
    case 7:  // 0 1 A A A A A A
      state_.address = instruction & kCgramAddressMask;
      state_.addressing_cgram = true;
      return kExecutionTime;
    case 6:  // 0 0 1 DL N F x x
      function_ = instruction & (kDataLength8 | kTwoLines | kFont5x10);
      state_.two_lines = function_ & kTwoLines;
      if (!(function_ & kDataLength8))
        bus_->say(DiagnosticTier::kUnimplemented,
                  "LCD: 4-bit interface selected; not modelled, bytes are still taken whole");
      return kExecutionTime;
    case 5:  // 0 0 0 1 S/C R/L x x
      if (instruction & kShiftDisplay) {
        shift_display(instruction & kShiftRight);
      } else {
        step_address(instruction & kShiftRight);
      }
      return kExecutionTime;
    case 4:  // 0 0 0 0 1 D C B
      state_.display_on = instruction & kDisplayOn;
      state_.cursor_on = instruction & kCursorOn;
      state_.blink_on = instruction & kBlinkOn;
      return kExecutionTime;
    case 3:  // 0 0 0 0 0 1 I/D S
      entry_mode_ = instruction & (kIncrement | kShiftOnEntry);
      return kExecutionTime;
    case 1:  // 0 0 0 0 0 0 0 1
      state_.ddram.fill(kBlank);
      // Clearing turns I/D on but leaves S alone, then falls through so that address, RAM
      // selection and display shift are reset as for return home. CGRAM keeps its contents.
      entry_mode_ |= kIncrement;
      [[fallthrough]];
    case 2:  // 0 0 0 0 0 0 1 x
      state_.address = 0;
      state_.addressing_cgram = false;
      state_.display_shift = 0;
      return kHomeTime;
    default:  // 0 0 0 0 0 0 0 0: not an instruction, nothing to execute
      return 0;
  }
}

// Stores at the current address before the counter moves. With S set the display shifts against
// the counter's direction, so the cursor keeps its place on the glass while the text slides.
void Hd44780::write_data(std::uint8_t value) {
  cell() = value;
  const bool up = entry_mode_ & kIncrement;
  // Writing CGRAM never shifts the display.
  if (!state_.addressing_cgram && (entry_mode_ & kShiftOnEntry)) shift_display(!up);
  step_address(up);
}

std::uint8_t Hd44780::read_data() {
  const std::uint8_t value = cell();
  // A read moves the counter as a write does, but never shifts the display, whatever S says.
  step_address(entry_mode_ & kIncrement);
  return value;
}

std::uint8_t& Hd44780::cell() {
  return state_.addressing_cgram ? state_.cgram[state_.address] : state_.ddram[ddram_index(state_.address)];
}

void Hd44780::step_address(bool up) {
  std::uint8_t& address = state_.address;
  if (state_.addressing_cgram) {
    // The mask wraps the counter within the 64 bytes: 0x3F steps up to 0x00, and 0x00 steps down
    // to 0x3F.
    address = static_cast<std::uint8_t>((address + (up ? 1 : -1)) & kCgramAddressMask);
    return;
  }
  // The two lines are chained end to end: 0x27 -> 0x40 and 0x67 -> 0x00.
  const std::uint8_t other_line = (address & kLine1Address) ^ kLine1Address;
  const std::size_t column = address & kColumnMask;
  if (up) {
    address = column + 1 < kLineLength ? address + 1 : other_line;
  } else {
    // Stepping down from column 0 lands on the last column of the other line: 0x40 goes to 0x00 +
    // 39 = 0x27, and 0x00 to 0x40 + 39 = 0x67.
    address = static_cast<std::uint8_t>(column > 0 ? address - 1 : other_line + kLineLength - 1);
  }
}

// Keeps display_shift within 0 to 39. Adding 39 modulo 40 is one step back without going negative:
// from 0, right gives 39 and left gives 1.
void Hd44780::shift_display(bool right) {
  // Shifting the picture right brings the column before the leftmost one into view.
  state_.display_shift = (state_.display_shift + (right ? kLineLength - 1 : 1)) % kLineLength;
}

void Hd44780::violation(std::uint16_t port, const char* what) {
  if (state_.violations++ == 0)
    bus_->say(DiagnosticTier::kGuestError, "LCD: {} port {} while busy: lost (later ones are only counted)", what,
              Hex{port, 3});
}

LcdState Hd44780::state() const {
  const PortBus::Lock lock(bus_);
  return state_;
}

std::array<std::uint8_t, Hd44780::kDdramSize> Hd44780::ddram() const { return state().ddram; }

std::array<std::uint8_t, Hd44780::kCgramSize> Hd44780::cgram() const { return state().cgram; }

std::array<std::string, 2> Hd44780::visible_lines() const { return state().visible_lines(); }

std::uint8_t Hd44780::address_counter() const { return state().address; }

bool Hd44780::addressing_cgram() const { return state().addressing_cgram; }

bool Hd44780::display_on() const { return state().display_on; }

bool Hd44780::cursor_on() const { return state().cursor_on; }

bool Hd44780::blink_on() const { return state().blink_on; }

std::uint8_t Hd44780::function_set() const {
  const PortBus::Lock lock(bus_);
  return function_;
}

std::size_t Hd44780::protocol_violations() const { return state().violations; }

std::size_t Hd44780::instruction_count() const {
  const PortBus::Lock lock(bus_);
  return instructions_;
}

}  // namespace qx9
