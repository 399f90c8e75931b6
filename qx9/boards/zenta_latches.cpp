/*
 * Keeps the last byte written to each of two output ports and passes changes on to observers. One
 * mutex covers the bytes, the write counts and the observer list; it is held while observers are
 * told, so a callback must not call back into this object.
 */
#include "qx9/boards/zenta_latches.h"

namespace qx9 {

void ZentaLatches::attach(PortBus& bus) {
  clock_.attach(bus);
  bus.attach(kFirstPort, kFirstPort + kLatchCount - 1, *this);
}

std::uint8_t ZentaLatches::read(std::uint16_t, BusTime) { return PortBus::kOpenBus; }

void ZentaLatches::write(std::uint16_t port, std::uint8_t value, BusTime now) {
  std::lock_guard lock(mutex_);
  std::uint8_t& latched = state_.values.at(port - kFirstPort);
  // Counted before the comparison, so writing 5 twice to a fresh latch gives a count of 2 but one
  // notification.
  ++writes_.at(port - kFirstPort);
  if (latched == value) return;
  latched = value;
  observers_.tell({now, state_});
}

void ZentaLatches::observe(BoardObserver& observer) {
  const BusTime now = clock_.now();
  std::lock_guard lock(mutex_);
  observers_.add(observer);
  observer.changed({now, state_});
}

void ZentaLatches::forget(const BoardObserver& observer) {
  std::lock_guard lock(mutex_);
  observers_.remove(observer);
}

std::uint8_t ZentaLatches::latch(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return state_.values.at(index);
}

std::size_t ZentaLatches::write_count(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return writes_.at(index);
}

}  // namespace qx9
