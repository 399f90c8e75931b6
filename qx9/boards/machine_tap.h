// The machine's one event tap: every port access and every change on the boards,
// in the order the machine made them, each with its bus time and the task that
// made it, in one bounded ring with sequence numbers (qx9/machine/event_ring.h).
// Whoever shows the machine (the board view, the stderr lines, the VCD, the trace)
// reads it at its own pace with a TapReader (qx9/board_view/tap_reader.h); a
// reader that falls behind by more than the ring holds learns how many events it
// missed and starts again from the boards' whole state.
//
// Writing happens under the machine lock and costs a few stores: the bus notes
// each access, the boards each change. A run of identical accesses one
// microsecond apart (a busy poll) is one event with its count, so a poll of the
// LCD costs neither the ring nor its readers one event per read. A reader that
// found nothing new sleeps until the next event; the one who let the machine lock
// go after it wakes the reader, so nothing waits under the lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qx9/boards/board_states.h"
#include "qx9/machine/event_ring.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

// `repeats` identical accesses, 1 us apart from the event's time on.
struct TappedAccess {
  std::uint16_t port = 0;
  std::uint16_t value = 0;
  PortAccessKind kind = PortAccessKind::kIn8;
  std::uint32_t repeats = 1;
  PortAccess at(std::uint32_t repeat, BusTime first) const { return {first + repeat, port, value, kind}; }
};
// The LCD's state a viewer sees changed (the state itself is in a MachineMark).
struct LcdChanged {};
// A task's burst of LCD writes ended (its service call, or its CGI call's
// return), and the glass showed this.
struct LcdShown {
  std::array<std::array<char, LcdState::kVisibleColumns>, LcdState::kRows> rows{};
  std::array<std::string, LcdState::kRows> lines() const;
};

struct MachineEvent {
  BusTime time = 0;
  BusTask task = kNoTask;
  std::variant<TappedAccess, LatchesState, Evk7State, LcdChanged, LcdShown> what;
};

// Where a reader stands: every event numbered below `next` has been noted, and
// the boards and the bus time are as that left them.
struct MachineMark {
  std::uint64_t next = 0;
  BusTime time = 0;
  LatchesState latches;
  LcdState lcd;
  Evk7State evk7;
};

class MachineTap final : public AccessTap {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 18;  // events
  static constexpr std::size_t kLogCapacity = 4096;               // accesses accesses() gives

  // Notes nothing until the bus is attached.
  void attach(PortBus& bus);

  // The writers', under the machine lock.
  void accessed(const PortAccess& access, BusTask task) override;
  void wake_readers() override { ring(); }
  void note(const MachineEvent& event);

  // Under the machine lock: every event so far in the ring; the number of the next.
  std::uint64_t publish();
  // Event `number` (below publish()'s), unless it was overwritten meanwhile.
  std::optional<MachineEvent> event(std::uint64_t number) const { return ring_.read(number); }
  std::size_t capacity() const { return ring_.capacity(); }

  // Sleeps until an event numbered `next` or later is noted, `woken` holds (asked
  // first, then after each ring()), or the deadline passes.
  template <class Woken>
  void wait_for(std::uint64_t next, std::chrono::steady_clock::time_point deadline, Woken woken) {
    const std::uint64_t rung = rings_.load();
    if (woken() || !arm(next)) return;
    std::unique_lock lock(bell_mutex_);
    bell_.wait_until(lock, deadline, [&] { return rings_.load() != rung; });
  }
  // Sleeps until `ends` holds (asked again at each ring()) or the deadline passes.
  template <class Ends>
  void sleep(std::chrono::steady_clock::time_point deadline, Ends ends) {
    std::unique_lock lock(bell_mutex_);
    bell_.wait_until(lock, deadline, ends);
  }
  // Wakes every sleeping reader.
  void ring();

  // The last accesses, oldest first: at most kLogCapacity, none from before the
  // last forget_accesses().
  std::vector<PortAccess> accesses();
  void forget_accesses();

 private:
  bool has_news(std::uint64_t next) const { return ring_.head() > next || pending_; }
  bool arm(std::uint64_t next);  // false: there is news already
  void publish_pending();
  void wake_later();

  PortBus* bus_ = nullptr;
  EventRing<MachineEvent> ring_{kCapacity};
  // The run of identical accesses under way, not yet in the ring.
  std::optional<MachineEvent> pending_;
  std::uint64_t forgotten_before_ = 0;
  // A reader sleeps until the next event (under the machine lock).
  bool armed_ = false;
  std::mutex bell_mutex_;
  std::condition_variable bell_;
  std::atomic<std::uint64_t> rings_{0};
};

}  // namespace qx9
