#include "qx9/scenario/trace_record.h"

#include <fmt/format.h>

#include <algorithm>

namespace qx9::scenario {
namespace {

// The most accesses a trace's failure lists.
constexpr std::size_t kTraceShown = 24;

std::string access_text(const PortAccess& access) {
  const char* direction = access.kind == PortAccessKind::kOut8 ? "out" : access.kind == PortAccessKind::kIn8 ? "in" : "in16";
  return fmt::format("{} {} {}", direction, Hex{access.port, 3}, Hex{access.value, access.kind == PortAccessKind::kIn16 ? 4 : 2});
}

bool passes(const ExpectTrace& expect, const PortAccess& access) {
  if (expect.direction == ExpectTrace::Direction::kOut && access.kind != PortAccessKind::kOut8) return false;
  if (expect.direction == ExpectTrace::Direction::kIn && access.kind == PortAccessKind::kOut8) return false;
  return expect.ports.empty() || std::find(expect.ports.begin(), expect.ports.end(), access.port) != expect.ports.end();
}

}  // namespace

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

namespace qx9::scenario {

std::optional<std::string> trace_differs(const ExpectTrace& expect, const TraceRecord::Window& window) {
  if (window.lost > 0)
    return fmt::format("the trace may lack accesses of this window: more than the {} the bus keeps came between two "
                       "steps",
                       MachineTap::kLogCapacity);
  std::vector<std::string> got, want;
  for (const PortAccess& access : window.accesses) {
    if (passes(expect, access)) got.push_back(access_text(access));
  }
  for (const PortAccess& access : expect.accesses) want.push_back(access_text(access));
  if (got == want) return std::nullopt;
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // The accesses seen around the first difference, so the expected list can be mended from them.
  const std::size_t first = at > kTraceShown / 2 ? at - kTraceShown / 2 : 0;
  std::string seen;
  for (std::size_t i = first; i < got.size() && i < first + kTraceShown; ++i)
    seen += fmt::format("{}\"{}\"", i == first ? "" : ", ", got[i]);
  return fmt::format("trace: access {} of {} expected, {} seen\nexpected: {}\ngot:      {}\nseen:     {}[{}]{}", at + 1,
                     want.size(), got.size(), at < want.size() ? want[at] : "no more",
                     at < got.size() ? got[at] : "no more", first > 0 ? "... " : "", seen,
                     first + kTraceShown < got.size() ? " ..." : "");
}

}  // namespace qx9::scenario
