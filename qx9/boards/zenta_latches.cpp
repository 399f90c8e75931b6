#include "qx9/boards/zenta_latches.h"

namespace qx9 {

void ZentaLatches::attach(PortBus& bus) { bus.attach(kFirstPort, kFirstPort + kLatchCount - 1, *this); }

std::uint8_t ZentaLatches::read(std::uint16_t, BusTime) { return PortBus::kOpenBus; }

void ZentaLatches::write(std::uint16_t port, std::uint8_t value, BusTime) {
  std::lock_guard lock(mutex_);
  latches_.at(port - kFirstPort) = value;
  ++writes_.at(port - kFirstPort);
}

std::uint8_t ZentaLatches::latch(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return latches_.at(index);
}

std::size_t ZentaLatches::write_count(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return writes_.at(index);
}

}  // namespace qx9
