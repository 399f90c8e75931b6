/*
 * Carries a program's port reads and writes to the devices that claimed the ports, and keeps the
 * bus clock. in8, in16 and out8 all funnel into access(), which takes the machine lock, has
 * decode() pick the range, calls the device, notes the result in the tap and moves the clock on.
 * Text said under the lock is queued and printed by the guard's destructor after unlocking.
 */
#include "qx9/machine/port_bus.h"

#include <stdexcept>

namespace qx9 {

const char* access_name(PortAccessKind kind) {
  switch (kind) {
    case PortAccessKind::kIn8: return "in8";
    case PortAccessKind::kIn16: return "in16";
    case PortAccessKind::kOut8: return "out8";
  }
  return "?";
}

PortBus::Lock::Lock(const PortBus* bus) : bus_(bus) {
  if (bus_) bus_->lock_.lock();
}

// Lines and tap pointer are taken while the lock is still held, since another thread may change
// both once it is released.
PortBus::Lock::~Lock() {
  if (!bus_) return;
  std::vector<HeldLine> held;
  if (!bus_->held_lines_.empty()) held.swap(bus_->held_lines_);
  AccessTap* tap = bus_->tap_;
  bus_->lock_.unlock();
  // The text goes in as an argument, so braces in it are not read as a format.
  for (const HeldLine& line : held) bus_->diagnostics_.say(line.tier, "{}", line.text);
  // The plain load spares most releases the costlier exchange; the exchange lets just one of
  // several releasing threads do the waking.
  if (tap && tap->wake_due_.load(std::memory_order_relaxed) && tap->wake_due_.exchange(false)) tap->wake_readers();
}

void PortBus::attach(std::uint16_t first, std::uint16_t last, PortDevice& device,
                     std::uint16_t chip_select) {
  const Lock lock(this);
  if (first > last) throw std::invalid_argument(fmt::format("port range {} is empty", Hex{first, 3}));
  for (const Range& range : ranges_) {
    if (first <= range.last && range.first <= last)
      throw std::invalid_argument(fmt::format("port {} is already claimed", Hex{first, 3}));
  }
  // A claim is one byte and 0 means unclaimed, which leaves 1 to 255 for ranges.
  if (ranges_.size() == 0xFF) throw std::invalid_argument("the bus has room for 255 ranges");
  ranges_.push_back({first, last, &device, chip_select, false});
  // The counter is wider than a port: a 16-bit one would wrap at last = 0xFFFF and never end the
  // loop.
  for (unsigned port = first; port <= last; ++port) range_of_port_[port] = static_cast<std::uint8_t>(ranges_.size());
}

void PortBus::attach_tap(AccessTap& tap) {
  const Lock lock(this);
  tap_ = &tap;
}

void PortBus::enable_chip_selects(std::uint16_t mask) {
  const Lock lock(this);
  enabled_chip_selects_ |= mask;
}

// The pointer returned is good only under the lock, as attach() may move the ranges.
PortBus::Range* PortBus::decode(std::uint16_t port, const char* what) {
  if (const std::uint8_t claim = range_of_port_[port]; claim != 0) {
    Range& range = ranges_[claim - 1];
    if (range.chip_select == kNoChipSelect || (enabled_chip_selects_ & range.chip_select))
      return &range;
    if (!range.warned) {
      range.warned = true;
      say(DiagnosticTier::kGuestError,
          "{} port {} before the hardware setup call enabled its chip select: not decoded", what, Hex{port, 3});
    }
    return nullptr;
  }
  for (std::uint16_t warned : warned_unclaimed_) {
    if (warned == port) return nullptr;
  }
  warned_unclaimed_.push_back(port);
  say(DiagnosticTier::kGuestError, "{} port {}: no device answers there", what, Hex{port, 3});
  return nullptr;
}

std::uint8_t PortBus::in8(std::uint16_t port, BusTask task) {
  return static_cast<std::uint8_t>(access(PortAccessKind::kIn8, port, 0, task));
}

std::uint16_t PortBus::in16(std::uint16_t port, BusTask task) { return access(PortAccessKind::kIn16, port, 0, task); }

void PortBus::out8(std::uint16_t port, std::uint8_t value, BusTask task) {
  access(PortAccessKind::kOut8, port, value, task);
}

// Every access of a program comes through here, on the program's thread.
std::uint16_t PortBus::access(PortAccessKind kind, std::uint16_t port, std::uint8_t written, BusTask task) {
  // Runs before the lock is taken, so a switch of programs here cannot leave the machine held.
  if (access_hook_ != nullptr) access_hook_->before_access();
  const Lock lock(this);
  task_ = task;
  const BusTime now = now_.load(std::memory_order_relaxed);
  std::uint16_t value = written;
  if (kind == PortAccessKind::kOut8) {
    if (Range* range = decode(port, "write to")) range->device->write(port, written, now);
  } else {
    Range* range = decode(port, "read of");
    const std::uint8_t low = range ? range->device->read(port, now) : kOpenBus;
    // A device answering 0x5A gives 0xFF5A; an undecoded port gives 0xFFFF.
    value = kind == PortAccessKind::kIn16 ? static_cast<std::uint16_t>(kOpenBus << 8 | low) : low;
  }
  // Undecoded accesses are noted and take bus time too.
  if (tap_) tap_->accessed({now, port, value, kind}, task);
  now_.store(now + 1, std::memory_order_relaxed);
  task_ = kNoTask;
  return value;
}

void PortBus::advance(BusTime microseconds) {
  const Lock lock(this);
  now_.store(now() + microseconds, std::memory_order_relaxed);
}

void PortBus::advance_to(BusTime time) {
  const Lock lock(this);
  if (time > now()) now_.store(time, std::memory_order_relaxed);
}

}  // namespace qx9
