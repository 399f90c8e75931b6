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
#pragma once

#include <cstdint>
#include <mutex>

#include "qx9/machine/port_bus.h"

namespace qx9 {

class Evk7Port : public PortDevice {
 public:
  static constexpr std::uint16_t kPort = 0x600;
  static constexpr std::uint16_t kChipSelect = 0x40;
  static constexpr int kPinCount = 8;

  // Claims kPort behind kChipSelect.
  void attach(PortBus& bus);

  std::uint8_t read(std::uint16_t port, BusTime now) override;
  void write(std::uint16_t port, std::uint8_t value, BusTime now) override;

  // Back door. A pin number outside 0-7 throws std::out_of_range.
  void drive_input(int pin, bool level);
  void release_input(int pin);  // the pin follows its latch again
  std::uint8_t outputs() const;
  std::uint8_t pin_levels() const;

 private:
  static std::uint8_t pin_bit(int pin);
  std::uint8_t levels() const { return static_cast<std::uint8_t>((latch_ & ~driven_) | (driven_levels_ & driven_)); }

  mutable std::mutex mutex_;
  std::uint8_t latch_ = 0;
  std::uint8_t driven_ = 0;  // pins held from outside
  std::uint8_t driven_levels_ = 0;
};

}  // namespace qx9
