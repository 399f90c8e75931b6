/*
 * Gathers port accesses and board changes into one ring, holding a run of identical accesses in
 * pending_ until something else ends it. note() and publish() flush that run first, which keeps
 * the ring in machine order. A reader arms the tap before it sleeps, and the next new event
 * disarms it and marks a wake-up as due.
 */
#include "qx9/boards/machine_tap.h"

#include <algorithm>
#include <limits>

namespace qx9 {

std::array<std::string, LcdState::kRows> LcdShown::lines() const {
  std::array<std::string, LcdState::kRows> lines;
  for (std::size_t row = 0; row < LcdState::kRows; ++row) lines[row].assign(rows[row].begin(), rows[row].end());
  return lines;
}

void MachineTap::attach(PortBus& bus) {
  bus_ = &bus;
  bus.attach_tap(*this);
}

void MachineTap::accessed(const PortAccess& access, BusTask task) {
  if (pending_) {
    auto& run = std::get<TappedAccess>(pending_->what);
    // A run from time 100 with 3 repeats covers 100 to 102, so only an access at 103 extends it.
    if (pending_->task == task && run.port == access.port && run.kind == access.kind && run.value == access.value &&
        pending_->time + run.repeats == access.time && run.repeats < std::numeric_limits<std::uint32_t>::max()) {
      ++run.repeats;
      return;
    }
    publish_pending();
  }
  pending_ = MachineEvent{access.time, task, TappedAccess{access.port, access.value, access.kind, 1}};
  wake_later();
}

void MachineTap::note(const MachineEvent& event) {
  publish_pending();
  ring_.append(event);
  wake_later();
}

void MachineTap::publish_pending() {
  if (!pending_) return;
  ring_.append(*pending_);
  pending_.reset();
}

std::uint64_t MachineTap::publish() {
  publish_pending();
  return ring_.head();
}

void MachineTap::wake_later() {
  if (!armed_) return;
  armed_ = false;
  wake_due_.store(true, std::memory_order_relaxed);
}

bool MachineTap::arm(std::uint64_t next) {
  const PortBus::Lock lock(bus_);
  // Checking and arming under one lock keeps an event from slipping in between and leaving the
  // reader asleep.
  if (has_news(next)) return false;
  armed_ = true;
  return true;
}

void MachineTap::ring() {
  {
    std::lock_guard lock(bell_mutex_);
    ++rings_;
  }
  bell_.notify_all();
}

std::vector<PortAccess> MachineTap::accesses() {
  std::uint64_t next = 0;
  std::uint64_t oldest = 0;
  {
    const PortBus::Lock lock(bus_);
    next = publish();
    oldest = std::max(forgotten_before_, next > capacity() ? next - capacity() : 0);
  }
  // Newest first, then turned round.
  std::vector<PortAccess> newest_first;
  while (next > oldest && newest_first.size() < kLogCapacity) {
    const std::optional<MachineEvent> event = this->event(--next);
    if (!event) break;  // overwritten since
    const auto* access = std::get_if<TappedAccess>(&event->what);
    if (access == nullptr) continue;
    // Unrolls a run from its last access back, to match the newest-first order.
    for (std::uint32_t repeat = access->repeats; repeat > 0 && newest_first.size() < kLogCapacity; --repeat)
      newest_first.push_back(access->at(repeat - 1, event->time));
  }
  return {newest_first.rbegin(), newest_first.rend()};
}

void MachineTap::forget_accesses() {
  const PortBus::Lock lock(bus_);
  // publish() gives the pending run a number below the mark, so it is forgotten too.
  forgotten_before_ = publish();
}

}  // namespace qx9
