#include "qx9/boards/hd44780.h"

#include <bit>

#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kColumnMask = 0x3F;

std::size_t ddram_index(std::uint8_t address) {
  return (address & Hd44780::kLine1Address ? Hd44780::kLineLength : 0) + (address & kColumnMask);
}

}  // namespace

Hd44780::Hd44780(std::uint16_t instruction_port, std::uint16_t data_port)
    : instruction_port_(instruction_port), data_port_(data_port) {
  // The internal reset at power-on ends with a clear display.
  ddram_.fill(kBlank);
}

void Hd44780::attach(PortBus& bus) {
  diagnostics_ = &bus.diagnostics();
  bus.attach(instruction_port_, instruction_port_, *this);
  bus.attach(data_port_, data_port_, *this);
}

std::uint8_t Hd44780::read(std::uint16_t port, BusTime now) {
  std::lock_guard lock(mutex_);
  if (port == instruction_port_) return static_cast<std::uint8_t>((busy(now) ? kBusyFlag : 0) | address_);
  if (busy(now)) {
    violation(port, "read of");
    return PortBus::kOpenBus;
  }
  busy_until_ = now + kDataTime;
  return read_data();
}

void Hd44780::write(std::uint16_t port, std::uint8_t value, BusTime now) {
  std::lock_guard lock(mutex_);
  if (busy(now)) return violation(port, "write to");
  if (port == instruction_port_) {
    ++instructions_;
    busy_until_ = now + execute(value);
  } else {
    busy_until_ = now + kDataTime;
    write_data(value);
  }
}

BusTime Hd44780::execute(std::uint8_t instruction) {
  switch (std::bit_width(instruction)) {
    case 8: {  // 1 A A A A A A A
      const auto address = static_cast<std::uint8_t>(instruction & kAddressMask);
      // The datasheet leaves addresses between the lines undefined; we refuse them.
      if ((address & kColumnMask) >= kLineLength) {
        diagnostics_->guest_error("LCD: DDRAM address {} lies outside the two-line map: ignored", Hex{address, 2});
        return kExecutionTime;
      }
      address_ = address;
      cgram_selected_ = false;
      return kExecutionTime;
    }
    case 7:  // 0 1 A A A A A A
      address_ = instruction & kCgramAddressMask;
      cgram_selected_ = true;
      return kExecutionTime;
    case 6:  // 0 0 1 DL N F x x
      function_ = instruction & (kDataLength8 | kTwoLines | kFont5x10);
      if (!(function_ & kDataLength8))
        diagnostics_->unimplemented("LCD: 4-bit interface selected; not modelled, bytes are still taken whole");
      return kExecutionTime;
    case 5:  // 0 0 0 1 S/C R/L x x
      if (instruction & kShiftDisplay) {
        shift_display(instruction & kShiftRight);
      } else {
        step_address(instruction & kShiftRight);
      }
      return kExecutionTime;
    case 4:  // 0 0 0 0 1 D C B
      display_control_ = instruction & (kDisplayOn | kCursorOn | kBlinkOn);
      return kExecutionTime;
    case 3:  // 0 0 0 0 0 1 I/D S
      entry_mode_ = instruction & (kIncrement | kShiftOnEntry);
      return kExecutionTime;
    case 1:  // 0 0 0 0 0 0 0 1
      ddram_.fill(kBlank);
      entry_mode_ |= kIncrement;
      [[fallthrough]];
    case 2:  // 0 0 0 0 0 0 1 x
      address_ = 0;
      cgram_selected_ = false;
      display_shift_ = 0;
      return kHomeTime;
    default:  // 0 0 0 0 0 0 0 0: not an instruction, nothing to execute
      return 0;
  }
}

void Hd44780::write_data(std::uint8_t value) {
  cell() = value;
  const bool up = entry_mode_ & kIncrement;
  // Writing CGRAM never shifts the display.
  if (!cgram_selected_ && (entry_mode_ & kShiftOnEntry)) shift_display(!up);
  step_address(up);
}

std::uint8_t Hd44780::read_data() {
  const std::uint8_t value = cell();
  step_address(entry_mode_ & kIncrement);
  return value;
}

std::uint8_t& Hd44780::cell() {
  return cgram_selected_ ? cgram_[address_] : ddram_[ddram_index(address_)];
}

void Hd44780::step_address(bool up) {
  if (cgram_selected_) {
    address_ = static_cast<std::uint8_t>((address_ + (up ? 1 : -1)) & kCgramAddressMask);
    return;
  }
  // The two lines are chained end to end: 0x27 -> 0x40 and 0x67 -> 0x00.
  const std::uint8_t other_line = (address_ & kLine1Address) ^ kLine1Address;
  const std::size_t column = address_ & kColumnMask;
  if (up) {
    address_ = column + 1 < kLineLength ? address_ + 1 : other_line;
  } else {
    address_ = static_cast<std::uint8_t>(column > 0 ? address_ - 1 : other_line + kLineLength - 1);
  }
}

void Hd44780::shift_display(bool right) {
  // Shifting the picture right brings the column before the leftmost one into view.
  display_shift_ = (display_shift_ + (right ? kLineLength - 1 : 1)) % kLineLength;
}

void Hd44780::violation(std::uint16_t port, const char* what) {
  if (violations_++ == 0)
    diagnostics_->guest_error("LCD: {} port {} while busy: lost (later ones are only counted)", what, Hex{port, 3});
}

std::array<std::uint8_t, Hd44780::kDdramSize> Hd44780::ddram() const {
  std::lock_guard lock(mutex_);
  return ddram_;
}

std::array<std::uint8_t, Hd44780::kCgramSize> Hd44780::cgram() const {
  std::lock_guard lock(mutex_);
  return cgram_;
}

std::array<std::string, 2> Hd44780::visible_lines() const {
  std::lock_guard lock(mutex_);
  std::array<std::string, 2> lines{std::string(kVisibleColumns, kBlank), std::string(kVisibleColumns, kBlank)};
  if (!(display_control_ & kDisplayOn)) return lines;
  // In one-line mode the module drives only the top row.
  const std::size_t rows = function_ & kTwoLines ? 2 : 1;
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < kVisibleColumns; ++column)
      lines[row][column] = static_cast<char>(ddram_[row * kLineLength + (display_shift_ + column) % kLineLength]);
  }
  return lines;
}

std::uint8_t Hd44780::address_counter() const {
  std::lock_guard lock(mutex_);
  return address_;
}

bool Hd44780::addressing_cgram() const {
  std::lock_guard lock(mutex_);
  return cgram_selected_;
}

bool Hd44780::display_on() const {
  std::lock_guard lock(mutex_);
  return display_control_ & kDisplayOn;
}

bool Hd44780::cursor_on() const {
  std::lock_guard lock(mutex_);
  return display_control_ & kCursorOn;
}

bool Hd44780::blink_on() const {
  std::lock_guard lock(mutex_);
  return display_control_ & kBlinkOn;
}

std::uint8_t Hd44780::function_set() const {
  std::lock_guard lock(mutex_);
  return function_;
}

std::size_t Hd44780::protocol_violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::size_t Hd44780::instruction_count() const {
  std::lock_guard lock(mutex_);
  return instructions_;
}

}  // namespace qx9
