/*
 * Turns board changes and LCD cycles into samples, each holding the whole set of signals after a
 * change; a strobe that is over is ended before later input is worked in, so samples stay in time
 * order.
 */
#include "qx9/board_view/board_signals.h"

namespace qx9 {

void SignalTracker::settle(BusTime now) {
  if (strobe_ && now > *strobe_) {
    const BusTime falls = *strobe_ + 1;
    strobe_.reset();
    signals_.lcd_e = false;
    emit(falls);
  }
}

void SignalTracker::changed(const BoardChange& change) {
  settle(change.time);
  if (const auto* latches = std::get_if<LatchesState>(&change.state)) {
    signals_.latches = latches->values;
  } else if (const auto* evk7 = std::get_if<Evk7State>(&change.state)) {
    signals_.evk7_latch = evk7->latch;
    signals_.evk7_pins = evk7->levels;
    signals_.evk7_driven = evk7->driven;
  } else {
    return;  // the module's RAM is not a signal; its lines come as cycles
  }
  emit(change.time);
}

void SignalTracker::lcd_cycle(const LcdBusCycle& cycle) {
  // After a cycle at 10, E is due to fall at 11: a cycle at 11 keeps it high, one at 12 first
  // gives the fall at 11.
  if (strobe_ && cycle.time > *strobe_ + 1) settle(cycle.time);
  strobe_ = cycle.time;
  signals_.lcd_rs = cycle.data_register;
  signals_.lcd_rw = cycle.read;
  signals_.lcd_db = cycle.data;
  signals_.lcd_e = true;
  emit(cycle.time);
}

void SignalTracker::emit(BusTime time) {
  if (signals_ == emitted_) return;
  emitted_ = signals_;
  sink_({time, signals_});
}

}  // namespace qx9
