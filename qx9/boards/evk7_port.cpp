#include "qx9/boards/evk7_port.h"

#include <stdexcept>
#include <string>

namespace qx9 {

void Evk7Port::attach(PortBus& bus) { bus.attach(kPort, kPort, *this, kChipSelect); }

std::uint8_t Evk7Port::read(std::uint16_t, BusTime) {
  std::lock_guard lock(mutex_);
  return levels();
}

void Evk7Port::write(std::uint16_t, std::uint8_t value, BusTime) {
  std::lock_guard lock(mutex_);
  latch_ = value;
}

std::uint8_t Evk7Port::pin_bit(int pin) {
  if (pin < 0 || pin >= kPinCount)
    throw std::out_of_range("EVK7 port 0x600 has no pin " + std::to_string(pin));
  return static_cast<std::uint8_t>(1u << pin);
}

void Evk7Port::drive_input(int pin, bool level) {
  const std::uint8_t bit = pin_bit(pin);
  std::lock_guard lock(mutex_);
  driven_ |= bit;
  driven_levels_ = static_cast<std::uint8_t>(level ? driven_levels_ | bit : driven_levels_ & ~bit);
}

void Evk7Port::release_input(int pin) {
  const std::uint8_t bit = pin_bit(pin);
  std::lock_guard lock(mutex_);
  driven_ &= static_cast<std::uint8_t>(~bit);
}

std::uint8_t Evk7Port::outputs() const {
  std::lock_guard lock(mutex_);
  return latch_;
}

std::uint8_t Evk7Port::pin_levels() const {
  std::lock_guard lock(mutex_);
  return levels();
}

}  // namespace qx9
