// The EVK7 development kit's 8-bit I/O port.
//
// Port    0x600, behind chip select 0x40 (decoded only after the hardware setup call
//         enables it). Write: the output latch. Read: the pin levels. A 16-bit read
//         gives the open bus in the high byte (the bus supplies it).
// Bits    0-7 = pins 0-7.
//
// Modelled: each pin carries its latch bit unless something outside drives it
// (a test, a switch on the board view); an outside drive overrides the latch, so a
// read gives the driven level there and the latch everywhere else. With nothing
// attached a read returns what was last written, which is what a read-modify-write
// of the port relies on. Power-on: latch 0, no pin driven.
// Not modelled: pin directions (the kit has no direction register to program),
// drive strength, contention between a driven pin and its latch.
//
// The tap hears of each change of the latch, of what is driven, or of a pin's
// level; a write or a drive that changes none of these stays silent.
#pragma once

#include <cstdint>

#include "qx9/boards/board_states.h"
#include "qx9/boards/machine_tap.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class Evk7Port : public PortDevice {
 public:
  static constexpr std::uint16_t kPort = 0x600;
  static constexpr std::uint16_t kChipSelect = 0x40;
  static constexpr int kPinCount = 8;

  // Claims kPort behind kChipSelect; tells its changes to `tap` when given.
  void attach(PortBus& bus, MachineTap* tap = nullptr);

  std::uint8_t read(std::uint16_t port, BusTime now) override;
  void write(std::uint16_t port, std::uint8_t value, BusTime now) override;

  // Back door, under the machine lock. A pin number outside 0-7 throws
  // std::out_of_range.
  void drive_input(int pin, bool level);
  void release_input(int pin);  // the pin follows its latch again
  std::uint8_t outputs() const;
  std::uint8_t pin_levels() const;
  Evk7State state() const;

 private:
  static std::uint8_t pin_bit(int pin);
  // Sets what is driven, and what the pins carry as a result.
  void update(std::uint8_t latch, std::uint8_t driven, std::uint8_t driven_levels, BusTime now, BusTask task);

  friend class Boards;  // reads the state under the lock it holds
  const PortBus* bus_ = nullptr;
  MachineTap* tap_ = nullptr;
  Evk7State state_;
};

}  // namespace qx9
