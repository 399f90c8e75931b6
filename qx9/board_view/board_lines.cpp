/*
 * Carries board changes from the observer callbacks through a queue to a writer thread, which
 * compares each state with the last one it saw and says the differences. LCD states take a detour:
 * a later one overwrites the one waiting, until the burst ends.
 */
#include "qx9/board_view/board_lines.h"

namespace qx9 {

BoardLines::BoardLines(Boards& boards, Diagnostics& diagnostics) : boards_(boards), diagnostics_(diagnostics) {
  // Started in the body, when all members exist, and before observing, so the queue has its reader
  // from the first change.
  thread_ = std::thread([this] { say_changes(); });
  boards_.observe(*this);
}

BoardLines::~BoardLines() {
  // The order matters: no callback may come after the last LCD state is queued, and the queue must
  // close before the join, or the writer would never return.
  boards_.forget(*this);
  queue_pending_lcd();
  queue_.close();
  thread_.join();
}

void BoardLines::changed(const BoardChange& change) {
  if (std::holds_alternative<LcdState>(change.state)) {
    std::lock_guard lock(pending_mutex_);
    if (lcd_watched_) {
      pending_lcd_ = change;
      return;
    }
    lcd_watched_ = true;  // the state it had when the watch began goes first
  }
  queue_.put(change);
}

void BoardLines::burst_ended(BusTime) { queue_pending_lcd(); }

void BoardLines::queue_pending_lcd() {
  std::optional<BoardChange> lcd;
  {
    std::lock_guard lock(pending_mutex_);
    // Taken out under the lock, queued outside it; a second call finds nothing to queue.
    lcd.swap(pending_lcd_);
  }
  if (lcd) queue_.put(std::move(*lcd));
}

void BoardLines::say_changes() {
  for (;;) {
    HandOver<BoardChange>::Taken taken = queue_.take();
    // While changes keep coming, a rest between two looks: what is put meanwhile
    // wakes nobody, and is said at the next look.
    for (;;) {
      if (taken.dropped > 0)
        diagnostics_.say(DiagnosticTier::kBoard, "board: {} changes came faster than stderr took them: not said",
                         taken.dropped);
      for (const BoardChange& change : taken.items) say(change);
      // Tested after the items are said, so the last batch is not lost.
      if (taken.closed) return;
      std::this_thread::sleep_for(kPace);
      taken = queue_.take_now();
      if (taken.items.empty() && taken.dropped == 0 && !taken.closed) break;
    }
  }
}

void BoardLines::say(const BoardChange& change) {
  if (const auto* latches = std::get_if<LatchesState>(&change.state)) {
    // Without an earlier state the loop is skipped and the first one only becomes the basis for
    // comparison.
    for (std::size_t i = 0; latches_ && i < LatchesState::kLatchCount; ++i) {
      if (latches->values[i] != latches_->values[i])
        diagnostics_.say(DiagnosticTier::kBoard, "board: ZENTA latch {} = {}",
                         Hex{static_cast<unsigned>(ZentaLatches::kFirstPort + i), 3}, Hex{latches->values[i], 2});
    }
    latches_ = *latches;
  } else if (const auto* lcd = std::get_if<LcdState>(&change.state)) {
    const auto lines = lcd->visible_lines();
    // Only the visible text counts: a cursor move alone says nothing.
    if (lcd_lines_ && lines != *lcd_lines_)
      diagnostics_.say(DiagnosticTier::kBoard, "board: LCD |{}|{}|", printable(lines[0]), printable(lines[1]));
    lcd_lines_ = lines;
  } else {
    const std::uint8_t pins = std::get<Evk7State>(change.state).levels;
    if (pins_ && pins != *pins_) diagnostics_.say(DiagnosticTier::kBoard, "board: EVK7 pins = {}", Hex{pins, 2});
    pins_ = pins;
  }
}

}  // namespace qx9
