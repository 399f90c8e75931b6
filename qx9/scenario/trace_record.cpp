/*
 * Builds one numbered list of port accesses from the events in the tap's ring and checks a window
 * of it against what a step expects. An access keeps its position for the whole run, even after
 * older ones are dropped, because first_ counts those. Losses are stored by position too, so
 * since() can tell that a window is incomplete, and trace_differs() then reports that instead of
 * comparing.
 */
#include "qx9/scenario/trace_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qx9::scenario {
namespace {

// The most accesses a trace's failure lists.
constexpr std::size_t kTraceShown = 24;

std::string access_text(const PortAccess& access) {
  const char* direction = access.kind == PortAccessKind::kOut8 ? "out" : access.kind == PortAccessKind::kIn8 ? "in" : "in16";
  return fmt::format("{} {} {}", direction, Hex{access.port, 3}, Hex{access.value, access.kind == PortAccessKind::kIn16 ? 4 : 2});
}

// Filters the seen accesses only; the expected list is compared as written. An empty port list
// lets every port pass, and kIn takes 8-bit and 16-bit reads alike.
bool passes(const ExpectTrace& expect, const PortAccess& access) {
  if (expect.direction == ExpectTrace::Direction::kOut && access.kind != PortAccessKind::kOut8) return false;
  if (expect.direction == ExpectTrace::Direction::kIn && access.kind == PortAccessKind::kOut8) return false;
  return expect.ports.empty() || std::find(expect.ports.begin(), expect.ports.end(), access.port) != expect.ports.end();
}

}  // namespace

void TraceRecord::take(MachineTap& tap, const PortBus& bus) {
  std::uint64_t end = 0;
  {
    // The lock covers publish() alone. The events are read without it, so tap.event() can come
    // back empty for one overwritten meanwhile.
    const PortBus::Lock lock(&bus);
    end = tap.publish();
  }
  // Events the ring no longer holds, or overwrote while they were read, are lost.
  const std::uint64_t oldest = end > tap.capacity() ? end - tap.capacity() : 0;
  // With a capacity of 100, next_event_ 50 and end 180, oldest is 80 and 30 events are lost.
  std::size_t lost = next_event_ < oldest ? static_cast<std::size_t>(oldest - next_event_) : 0;
  for (std::uint64_t number = std::max(next_event_, oldest); number < end; ++number) {
    const std::optional<MachineEvent> event = tap.event(number);
    if (!event) {
      ++lost;
      continue;
    }
    const auto* access = std::get_if<TappedAccess>(&event->what);
    if (access == nullptr) continue;
    // Noted before keep(), so the gap gets the position of the first access after it.
    if (lost > 0) gaps_.emplace_back(position(), std::exchange(lost, 0));
    for (std::uint32_t repeat = 0; repeat < access->repeats; ++repeat) keep(access->at(repeat, event->time));
  }
  if (lost > 0) gaps_.emplace_back(position(), lost);
  next_event_ = end;
}

void TraceRecord::keep(const PortAccess& access) {
  kept_.push_back(access);
  if (kept_.size() > kMaxKept) {
    kept_.pop_front();
    ++first_;
  }
}

// `from` must not be past position(), or the copy would begin beyond the end of kept_. With first_
// 100 and `from` 40, 60 accesses count as lost and the copy begins at kept_.front().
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
    return fmt::format("the trace lacks part of this window: more than the {} events the machine's tap keeps came "
                       "between two steps",
                       MachineTap::kCapacity);
  std::vector<std::string> got, want;
  for (const PortAccess& access : window.accesses) {
    if (passes(expect, access)) got.push_back(access_text(access));
  }
  for (const PortAccess& access : expect.accesses) want.push_back(access_text(access));
  if (got == want) return std::nullopt;
  // If one list is the beginning of the other, `at` ends at the shorter size and that side reads
  // "no more".
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // The accesses seen around the first difference, so the expected list can be mended from them.
  const std::size_t first = at > kTraceShown / 2 ? at - kTraceShown / 2 : 0;
  // A difference at index 30 gives first 18, so indexes 18 to 41 are listed.
  std::string seen;
  for (std::size_t i = first; i < got.size() && i < first + kTraceShown; ++i)
    seen += fmt::format("{}\"{}\"", i == first ? "" : ", ", got[i]);
  return fmt::format("trace: access {} of {} expected, {} seen\nexpected: {}\ngot:      {}\nseen:     {}[{}]{}", at + 1,
                     want.size(), got.size(), at < want.size() ? want[at] : "no more",
                     at < got.size() ? got[at] : "no more", first > 0 ? "... " : "", seen,
                     first + kTraceShown < got.size() ? " ..." : "");
}

}  // namespace qx9::scenario
