/*
 * Keeps an 8-bit port whose pins carry the written latch, except where an outside drive overrides
 * them. Bus writes, drive_input() and release_input() all go through update(), which works out the
 * levels and notes a change on the tap, so read() just hands back the stored levels.
 */
#include "qx9/boards/evk7_port.h"

#include <stdexcept>
#include <string>

namespace qx9 {

void Evk7Port::attach(PortBus& bus, MachineTap* tap) {
  bus_ = &bus;
  tap_ = tap;
  bus.attach(kPort, kPort, *this, kChipSelect);
}

std::uint8_t Evk7Port::read(std::uint16_t, BusTime) { return state_.levels; }

void Evk7Port::write(std::uint16_t, std::uint8_t value, BusTime now) {
  update(value, state_.driven, state_.driven_levels, now, bus_->accessing_task());
}

void Evk7Port::update(std::uint8_t latch, std::uint8_t driven, std::uint8_t driven_levels, BusTime now,
                      BusTask task) {
  // Masking drops the level bit that release_input() leaves set for a pin no longer driven.
  Evk7State next{latch, driven, static_cast<std::uint8_t>(driven_levels & driven), 0};
  // With latch 0x0F, pin 7 driven high and pin 0 driven low, this is 0x0E | 0x80 = 0x8E.
  next.levels = static_cast<std::uint8_t>((latch & ~driven) | next.driven_levels);
  if (next == state_) return;
  state_ = next;
  if (tap_) tap_->note({now, task, state_});
}

std::uint8_t Evk7Port::pin_bit(int pin) {
  if (pin < 0 || pin >= kPinCount)
    throw std::out_of_range("EVK7 port 0x600 has no pin " + std::to_string(pin));
  return static_cast<std::uint8_t>(1u << pin);
}

void Evk7Port::drive_input(int pin, bool level) {
  const std::uint8_t bit = pin_bit(pin);
  const PortBus::Lock lock(bus_);
  const auto levels = static_cast<std::uint8_t>(level ? state_.driven_levels | bit : state_.driven_levels & ~bit);
  update(state_.latch, state_.driven | bit, levels, lock.now(), kNoTask);
}

void Evk7Port::release_input(int pin) {
  const std::uint8_t bit = pin_bit(pin);
  const PortBus::Lock lock(bus_);
  update(state_.latch, static_cast<std::uint8_t>(state_.driven & ~bit), state_.driven_levels, lock.now(), kNoTask);
}

std::uint8_t Evk7Port::outputs() const { return state().latch; }

std::uint8_t Evk7Port::pin_levels() const { return state().levels; }

Evk7State Evk7Port::state() const {
  const PortBus::Lock lock(bus_);
  return state_;
}

}  // namespace qx9
