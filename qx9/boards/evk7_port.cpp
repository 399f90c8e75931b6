/*
 * Keeps the port's latch and outside drives and derives each pin's level from them. Bus writes,
 * drive_input() and release_input() all end in update(), which tells the observers while mutex_ is
 * held. The back-door calls read the clock before locking: the bus holds its own lock when it
 * calls in, so the opposite order could deadlock.
 */
#include "qx9/boards/evk7_port.h"

#include <stdexcept>
#include <string>

namespace qx9 {

void Evk7Port::attach(PortBus& bus) {
  clock_.attach(bus);
  bus.attach(kPort, kPort, *this, kChipSelect);
}

std::uint8_t Evk7Port::read(std::uint16_t, BusTime) {
  std::lock_guard lock(mutex_);
  return state_.levels;
}

void Evk7Port::write(std::uint16_t, std::uint8_t value, BusTime now) {
  std::lock_guard lock(mutex_);
  update(value, state_.driven, state_.driven_levels, now);
}

void Evk7Port::update(std::uint8_t latch, std::uint8_t driven, std::uint8_t driven_levels, BusTime now) {
  Evk7State next{latch, driven, static_cast<std::uint8_t>(driven_levels & driven), 0};
  // Latch 0xF0 with driven 0x11 and driven_levels 0x01 gives 0xE0 | 0x01 = 0xE1: pin 0 is held
  // high, pin 4 low.
  next.levels = static_cast<std::uint8_t>((latch & ~driven) | next.driven_levels);
  if (next == state_) return;
  state_ = next;
  observers_.tell({now, state_});
}

void Evk7Port::observe(BoardObserver& observer) {
  const BusTime now = clock_.now();
  std::lock_guard lock(mutex_);
  observers_.add(observer);
  observer.changed({now, state_});
}

void Evk7Port::forget(const BoardObserver& observer) {
  std::lock_guard lock(mutex_);
  observers_.remove(observer);
}

std::uint8_t Evk7Port::pin_bit(int pin) {
  if (pin < 0 || pin >= kPinCount)
    throw std::out_of_range("EVK7 port 0x600 has no pin " + std::to_string(pin));
  return static_cast<std::uint8_t>(1u << pin);
}

void Evk7Port::drive_input(int pin, bool level) {
  const std::uint8_t bit = pin_bit(pin);
  const BusTime now = clock_.now();
  std::lock_guard lock(mutex_);
  const auto levels = static_cast<std::uint8_t>(level ? state_.driven_levels | bit : state_.driven_levels & ~bit);
  update(state_.latch, state_.driven | bit, levels, now);
}

void Evk7Port::release_input(int pin) {
  const std::uint8_t bit = pin_bit(pin);
  const BusTime now = clock_.now();
  std::lock_guard lock(mutex_);
  // The old driven_levels can be passed as they are, because update() clears the bits of pins no
  // longer driven.
  update(state_.latch, static_cast<std::uint8_t>(state_.driven & ~bit), state_.driven_levels, now);
}

// The getters lock through state(); mutex_ is not recursive, so code already holding it must read
// state_ directly.
std::uint8_t Evk7Port::outputs() const { return state().latch; }

std::uint8_t Evk7Port::pin_levels() const { return state().levels; }

Evk7State Evk7Port::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace qx9
