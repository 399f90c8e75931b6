// The port accesses of a whole scenario, read from the machine's tap at every
// step by their sequence numbers, so a step can look at a window of them: since
// the previous step began, since a mark an earlier step set, or since the start.
// The tap's ring keeps only its last events: when more came between two looks,
// the record knows where it lost some and a window over that place says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "qx9/boards/machine_tap.h"
#include "qx9/scenario/scenario.h"

namespace qx9::scenario {

class TraceRecord {
 public:
  // The most accesses kept; older ones are let go, as lost.
  static constexpr std::size_t kMaxKept = 1'000'000;

  // Takes what the tap noted since the last look (a busy poll's run as each of
  // its accesses); `bus` is the one the tap is attached to.
  void take(MachineTap& tap, const PortBus& bus);
  // How many accesses have come so far: a position a window can start from.
  std::size_t position() const { return first_ + kept_.size(); }

  struct Window {
    std::vector<PortAccess> accesses;
    std::size_t lost = 0;  // events of the window the record does not have
  };
  Window since(std::size_t position) const;

 private:
  void keep(const PortAccess& access);

  std::deque<PortAccess> kept_;
  std::size_t first_ = 0;                                  // position of kept_.front()
  std::vector<std::pair<std::size_t, std::size_t>> gaps_;  // position, events lost there
  std::uint64_t next_event_ = 0;
};

// How the accesses of `window` that `expect` filters differ from the ones it
// lists: the first difference and the accesses seen around it.
std::optional<std::string> trace_differs(const ExpectTrace& expect, const TraceRecord::Window& window);

}  // namespace qx9::scenario
