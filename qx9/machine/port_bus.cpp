/*
 * Routes port reads and writes to the attached device whose range covers the port, and keeps the
 * bus clock and access log. in8(), in16() and out8() look up the range with decode(), call the
 * device with the current time, then pass the value to record(), which logs it and moves the clock
 * on. One mutex guards all of this and stays held during the device call, so a device must not
 * call back into a locking method of the bus.
 */
#include "qx9/machine/port_bus.h"

#include <stdexcept>

namespace qx9 {
namespace {

const char* kind_name(PortAccessKind kind) {
  switch (kind) {
    case PortAccessKind::kIn8: return "in8";
    case PortAccessKind::kIn16: return "in16";
    case PortAccessKind::kOut8: return "out8";
  }
  return "?";
}

}  // namespace

void PortBus::attach(std::uint16_t first, std::uint16_t last, PortDevice& device,
                     std::uint16_t chip_select) {
  std::lock_guard lock(mutex_);
  if (first > last) throw std::invalid_argument(fmt::format("port range {} is empty", Hex{first, 3}));
  // Inclusive ranges overlap when each starts no later than the other ends: 0x300-0x307 and
  // 0x307-0x30F collide at 0x307. decode() relies on at most one range covering a port.
  for (const Range& range : ranges_) {
    if (first <= range.last && range.first <= last)
      throw std::invalid_argument(fmt::format("port {} is already claimed", Hex{first, 3}));
  }
  ranges_.push_back({first, last, &device, chip_select, false});
}

void PortBus::enable_chip_selects(std::uint16_t mask) {
  std::lock_guard lock(mutex_);
  enabled_chip_selects_ |= mask;
}

PortBus::Range* PortBus::decode(std::uint16_t port, const char* what) {
  for (Range& range : ranges_) {
    if (port < range.first || port > range.last) continue;
    if (range.chip_select == kNoChipSelect || (enabled_chip_selects_ & range.chip_select))
      return &range;
    if (!range.warned) {
      range.warned = true;
      diagnostics_.guest_error("{} port {} before the hardware setup call enabled its chip select: not decoded", what,
                               Hex{port, 3});
    }
    return nullptr;
  }
  // Unclaimed ports are reported once per port, whereas a gated range warns once for the whole
  // range.
  for (std::uint16_t warned : warned_unclaimed_) {
    if (warned == port) return nullptr;
  }
  warned_unclaimed_.push_back(port);
  diagnostics_.guest_error("{} port {}: no device answers there", what, Hex{port, 3});
  return nullptr;
}

void PortBus::record(PortAccessKind kind, std::uint16_t port, std::uint16_t value) {
  const PortAccess access{now_, port, value, kind};
  diagnostics_.say(DiagnosticTier::kTrace, "trace: {} us {} {} {}", now_, kind_name(kind), Hex{port, 3},
                   Hex{value, kind == PortAccessKind::kIn16 ? 4 : 2});
  if (ring_.size() < kLogCapacity) {
    ring_.push_back(access);
  } else {
    ring_[ring_next_] = access;
  }
  // While the ring fills, this index equals its size; after entry 4096 it wraps to 0. From then on
  // it marks the oldest entry, the next to be overwritten.
  ring_next_ = (ring_next_ + 1) % kLogCapacity;
  ++now_;
}

std::uint8_t PortBus::in8(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  Range* range = decode(port, "read of");
  const std::uint8_t value = range ? range->device->read(port, now_) : kOpenBus;
  record(PortAccessKind::kIn8, port, value);
  return value;
}

std::uint16_t PortBus::in16(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  Range* range = decode(port, "read of");
  const std::uint8_t low = range ? range->device->read(port, now_) : kOpenBus;
  // A device byte of 0x5A reads as 0xFF5A, and an undecoded port as 0xFFFF.
  const std::uint16_t value = static_cast<std::uint16_t>(kOpenBus << 8 | low);
  record(PortAccessKind::kIn16, port, value);
  return value;
}

void PortBus::out8(std::uint16_t port, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  if (Range* range = decode(port, "write to")) range->device->write(port, value, now_);
  record(PortAccessKind::kOut8, port, value);
}

BusTime PortBus::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void PortBus::advance(BusTime microseconds) {
  std::lock_guard lock(mutex_);
  now_ += microseconds;
}

void PortBus::advance_to(BusTime time) {
  std::lock_guard lock(mutex_);
  if (time > now_) now_ = time;
}

std::vector<PortAccess> PortBus::log() const {
  std::lock_guard lock(mutex_);
  if (ring_.size() < kLogCapacity) return ring_;
  // In a full ring with ring_next_ at 10, entries 10 to 4095 are the oldest, followed by 0 to 9.
  std::vector<PortAccess> ordered(ring_.begin() + static_cast<std::ptrdiff_t>(ring_next_), ring_.end());
  ordered.insert(ordered.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(ring_next_));
  return ordered;
}

void PortBus::clear_log() {
  std::lock_guard lock(mutex_);
  // clear() keeps the reserved capacity, so refilling the ring does not allocate. The clock runs
  // on.
  ring_.clear();
  ring_next_ = 0;
}

}  // namespace qx9
