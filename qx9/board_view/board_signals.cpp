#include "qx9/board_view/board_signals.h"

#include "qx9/boards/hd44780.h"

namespace qx9 {

void SignalTracker::settle(BusTime now) {
  if (strobe_ && now > *strobe_) {
    const BusTime falls = *strobe_ + 1;
    strobe_.reset();
    signals_.lcd_e = false;
    emit(falls);
  }
}

void SignalTracker::restart(const MachineMark& mark) {
  settle(mark.time);
  latches(mark.time, mark.latches);
  evk7(mark.time, mark.evk7);
}

void SignalTracker::event(const MachineEvent& event) {
  if (const auto* access = std::get_if<TappedAccess>(&event.what)) {
    if (access->port == Hd44780::kInstructionPort || access->port == Hd44780::kDataPort)
      lcd_cycles(event.time, *access);
  } else if (const auto* latched = std::get_if<LatchesState>(&event.what)) {
    latches(event.time, *latched);
  } else if (const auto* port = std::get_if<Evk7State>(&event.what)) {
    evk7(event.time, *port);
  }
  // The module's RAM is not a signal; its lines come as cycles.
}

void SignalTracker::latches(BusTime time, const LatchesState& latches) {
  settle(time);
  signals_.latches = latches.values;
  emit(time);
}

void SignalTracker::evk7(BusTime time, const Evk7State& evk7) {
  settle(time);
  signals_.evk7_latch = evk7.latch;
  signals_.evk7_pins = evk7.levels;
  signals_.evk7_driven = evk7.driven;
  emit(time);
}

// `repeats` identical cycles back to back: the lines rise with the first and hold
// until the last is over.
void SignalTracker::lcd_cycles(BusTime time, const TappedAccess& access) {
  if (strobe_ && time > *strobe_ + 1) settle(time);
  signals_.lcd_rs = access.port == Hd44780::kDataPort;
  signals_.lcd_rw = access.kind != PortAccessKind::kOut8;
  signals_.lcd_db = static_cast<std::uint8_t>(access.value);  // a 16-bit read's high byte is the open bus
  signals_.lcd_e = true;
  emit(time);
  strobe_ = time + access.repeats - 1;
}

void SignalTracker::emit(BusTime time) {
  if (signals_ == emitted_) return;
  emitted_ = signals_;
  sink_({time, signals_});
}

}  // namespace qx9
