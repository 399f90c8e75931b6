/*
 * Hands the tap's events to a sink by position: next_ is the first event not yet told, and read()
 * moves it up to a mark. run() repeats the owner's work on the thread, with a rest and a wait on
 * the tap between.
 */
#include "qx9/board_view/tap_reader.h"

namespace qx9 {
namespace {

// A reader without an idle look still looks once a day, which nobody sees.
constexpr std::chrono::hours kNoLook{24};

}  // namespace

TapReader::TapReader(Boards& boards) : boards_(boards), tap_(boards.tap()), start_(boards.mark()) {
  next_ = start_->next;
}

void TapReader::read(TapSink& sink) {
  MachineMark mark = boards_.mark();
  std::uint64_t next = next_.load();
  if (start_) {
    sink.restart(*start_, 0);
    start_.reset();
  }
  // With a capacity of 1000, a reader 1500 behind is told of 1500 missed, even those still held,
  // and the loop below has nothing left.
  if (mark.next - next > tap_.capacity()) {
    sink.restart(mark, mark.next - next);
    next = mark.next;
  }
  while (next < mark.next) {
    if (const std::optional<MachineEvent> event = tap_.event(next)) {
      sink.event(*event);
      ++next;
      continue;
    }
    // Overwritten while this read went on: the reader is that far behind now.
    mark = boards_.mark();
    sink.restart(mark, mark.next - next);
    next = mark.next;
  }
  next_ = next;
  sink.caught_up(mark);
}

void TapReader::follow(Pace pace, std::function<void()> work) {
  thread_ = std::thread([this, pace, work = std::move(work)] { run(pace, work); });
}

void TapReader::run(Pace pace, const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  const auto stopping = [this] { return stopping_.load(); };
  for (;;) {
    // Cleared before the work: a wake() during it stays set and ends the wait below at once.
    woken_ = false;
    work();
    if (stopping()) return;
    tap_.sleep(Clock::now() + pace.rest, stopping);
    const auto look = Clock::now() + (pace.idle_look.count() > 0 ? pace.idle_look : kNoLook);
    tap_.wait_for(next_.load(), look, [this] { return woken_.load() || stopping_.load(); });
  }
}

void TapReader::wake() {
  woken_ = true;
  tap_.ring();
}

void TapReader::stop() {
  // Set before the ring, so the woken thread finds it.
  stopping_ = true;
  tap_.ring();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qx9
