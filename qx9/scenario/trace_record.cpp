#include "qx9/scenario/trace_record.h"

#include <algorithm>

namespace qx9::scenario {

void TraceRecord::take(MachineTap& tap) {
  const std::vector<PortAccess> log = tap.accesses();
  const auto fresh = std::find_if(log.begin(), log.end(), [this](const PortAccess& access) {
    return !last_time_ || access.time > *last_time_;
  });
  if (fresh == log.end()) return;
  // Each access takes one microsecond of bus time: a full log that begins after the
  // last access taken has let some go, and the time between tells how many at most.
  if (fresh == log.begin() && log.size() == MachineTap::kLogCapacity && last_time_)
    gaps_.emplace_back(position(), static_cast<std::size_t>(fresh->time - *last_time_ - 1));
  for (auto it = fresh; it != log.end(); ++it) kept_.push_back(*it);
  last_time_ = log.back().time;
  while (kept_.size() > kMaxKept) {
    kept_.pop_front();
    ++first_;
  }
}

TraceRecord::Window TraceRecord::since(std::size_t from) const {
  Window window;
  if (from < first_) window.lost += first_ - from;
  for (const auto& [at, lost] : gaps_) {
    if (at >= from) window.lost += lost;
  }
  window.accesses.assign(kept_.begin() + static_cast<std::ptrdiff_t>(std::max(from, first_) - first_), kept_.end());
  return window;
}

}  // namespace qx9::scenario
