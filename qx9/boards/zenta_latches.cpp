/*
 * Stores each written byte in the latch selected by the port's offset from kFirstPort, and notes
 * the new state on the tap when the byte differs.
 */
#include "qx9/boards/zenta_latches.h"

namespace qx9 {

void ZentaLatches::attach(PortBus& bus, MachineTap* tap) {
  bus_ = &bus;
  tap_ = tap;
  bus.attach(kFirstPort, kFirstPort + kLatchCount - 1, *this);
}

std::uint8_t ZentaLatches::read(std::uint16_t, BusTime) { return PortBus::kOpenBus; }

void ZentaLatches::write(std::uint16_t port, std::uint8_t value, BusTime now) {
  std::uint8_t& latched = state_.values.at(port - kFirstPort);
  // Counted before the comparison, so writing the same byte again still shows in write_count().
  ++writes_.at(port - kFirstPort);
  if (latched == value) return;
  latched = value;
  if (tap_) tap_->note({now, bus_->accessing_task(), state_});
}

std::uint8_t ZentaLatches::latch(std::size_t index) const {
  const PortBus::Lock lock(bus_);
  return state_.values.at(index);
}

std::size_t ZentaLatches::write_count(std::size_t index) const {
  const PortBus::Lock lock(bus_);
  return writes_.at(index);
}

}  // namespace qx9
