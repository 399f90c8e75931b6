// HD44780 character LCD controller of the ZENTA board's 16x2 display module.
//
// Ports   0x102  write: instruction register   read: status, BF in bit 7, AC in bits 0-6
//         0x103  write: data register          read: the RAM byte at the address counter
//
// Modelled: the whole instruction set; DDRAM of 80 bytes with the two-line map
// (0x00-0x27 line 0, 0x40-0x67 line 1) and CGRAM of 64 bytes behind one address
// counter; entry mode (I/D, S), display/cursor/blink control, cursor and display
// shift; the busy time of every instruction on the bus clock. A write, or a data
// read, while busy is lost, as on the module, and counted as a protocol violation.
//
// Recorded, not modelled: DL = 0 (bytes are still taken whole), N = 0 (the two-line
// map stays; only the bottom row goes dark), F (glyph shapes are not drawn).
// Not modelled: the character generator ROM (visible_lines() gives codes) and the
// 10 ms reset after power-on, which is long over when a program starts.
//
// The tap hears of every write or read that changes the state a viewer sees
// (LcdState: RAM, address counter, display settings, violations); status reads and
// writes that change nothing stay silent (each bus cycle is an access there all
// the same). A program writes a text a character at a time: when the burst of a
// task that changed the module ends, the tap hears what the glass shows then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx9/boards/board_states.h"
#include "qx9/boards/machine_tap.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class Hd44780 : public PortDevice {
 public:
  static constexpr std::uint16_t kInstructionPort = 0x102;
  static constexpr std::uint16_t kDataPort = 0x103;

  static constexpr std::uint8_t kBusyFlag = 0x80;
  static constexpr std::uint8_t kAddressMask = 0x7F;

  // Instructions; the highest set bit selects one.
  static constexpr std::uint8_t kClearDisplay = 0x01;
  static constexpr std::uint8_t kReturnHome = 0x02;
  static constexpr std::uint8_t kEntryModeSet = 0x04;
  static constexpr std::uint8_t kDisplayControl = 0x08;
  static constexpr std::uint8_t kCursorShift = 0x10;
  static constexpr std::uint8_t kFunctionSet = 0x20;
  static constexpr std::uint8_t kSetCgramAddress = 0x40;
  static constexpr std::uint8_t kSetDdramAddress = 0x80;

  static constexpr std::uint8_t kIncrement = 0x02;       // I/D
  static constexpr std::uint8_t kShiftOnEntry = 0x01;    // S
  static constexpr std::uint8_t kDisplayOn = 0x04;       // D
  static constexpr std::uint8_t kCursorOn = 0x02;        // C
  static constexpr std::uint8_t kBlinkOn = 0x01;         // B
  static constexpr std::uint8_t kShiftDisplay = 0x08;    // S/C
  static constexpr std::uint8_t kShiftRight = 0x04;      // R/L
  static constexpr std::uint8_t kDataLength8 = 0x10;     // DL
  static constexpr std::uint8_t kTwoLines = 0x08;        // N
  static constexpr std::uint8_t kFont5x10 = 0x04;        // F
  static constexpr std::uint8_t kCgramAddressMask = 0x3F;

  // Execution times in bus microseconds.
  static constexpr BusTime kExecutionTime = 37;
  static constexpr BusTime kHomeTime = 1520;  // clear display and return home
  static constexpr BusTime kAddressUpdateTime = 4;  // data access: AC moves after the transfer
  static constexpr BusTime kDataTime = kExecutionTime + kAddressUpdateTime;

  static constexpr std::size_t kLineLength = LcdState::kLineLength;
  static constexpr std::size_t kDdramSize = LcdState::kDdramSize;
  static constexpr std::size_t kCgramSize = LcdState::kCgramSize;
  static constexpr std::size_t kVisibleColumns = LcdState::kVisibleColumns;
  static constexpr std::uint8_t kLine1Address = LcdState::kLine1Address;
  static constexpr std::uint8_t kBlank = LcdState::kBlank;

  explicit Hd44780(std::uint16_t instruction_port = kInstructionPort,
                   std::uint16_t data_port = kDataPort);

  // Claims both ports on the bus, without a chip select; says its protocol
  // violations through the bus, and tells its changes to `tap` when given.
  void attach(PortBus& bus, MachineTap* tap = nullptr);

  std::uint8_t read(std::uint16_t port, BusTime now) override;
  void write(std::uint16_t port, std::uint8_t value, BusTime now) override;

  // The task's burst of writes ended: if it changed the module since its last
  // burst, the tap hears what the glass shows.
  void end_burst(BusTask task);

  // Back door, under the machine lock. ddram()[0..39] is line 0 (0x00-0x27), [40..79] line 1 (0x40-0x67).
  LcdState state() const;
  std::array<std::uint8_t, kDdramSize> ddram() const;
  std::array<std::uint8_t, kCgramSize> cgram() const;
  // Both rows as the glass shows them: after display shift, blanks when dark.
  std::array<std::string, 2> visible_lines() const;
  std::uint8_t address_counter() const;
  bool addressing_cgram() const;
  bool display_on() const;
  bool cursor_on() const;
  bool blink_on() const;
  // The DL, N and F bits of the last function set.
  std::uint8_t function_set() const;
  std::size_t protocol_violations() const;
  // Instructions the module accepted (lost ones not included).
  std::size_t instruction_count() const;

 private:
  BusTime execute(std::uint8_t instruction);  // returns the busy time
  void write_data(std::uint8_t value);
  std::uint8_t read_data();
  std::uint8_t& cell();  // the RAM byte under the address counter
  void step_address(bool up);  // one place on, in the RAM the counter addresses
  void shift_display(bool right);
  bool busy(BusTime now) const { return now < busy_until_; }
  void violation(std::uint16_t port, const char* what);
  void tell_if_changed(const LcdState& before, BusTime now);

  const std::uint16_t instruction_port_;
  const std::uint16_t data_port_;
  const PortBus* bus_ = nullptr;
  MachineTap* tap_ = nullptr;

  friend class Boards;  // reads the state under the lock it holds
  LcdState state_;
  std::uint8_t entry_mode_ = kIncrement;
  std::uint8_t function_ = kDataLength8;
  BusTime busy_until_ = 0;
  std::size_t instructions_ = 0;
  std::vector<BusTask> bursts_;  // the tasks that changed the module since their burst ended
};

}  // namespace qx9
