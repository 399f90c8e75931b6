/*
 * Keeps one running picture of the boards' lines and hands a sample to the sink when an event
 * alters it. Each handler overwrites just its own fields of signals_, so a sample carries the
 * other lines as earlier events left them. All samples leave through emit(), which compares them
 * with the last one sent.
 */
#include "qx9/board_view/board_signals.h"

#include "qx9/boards/hd44780.h"

namespace qx9 {

void SignalTracker::restart(const MachineMark& mark) {
  latches(mark.time, mark.latches);
  // Latches and port go out separately, so one mark can give two samples at the same time, the
  // first still with the old port state.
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
  signals_.latches = latches.values;
  emit(signal_time(time));
}

void SignalTracker::evk7(BusTime time, const Evk7State& evk7) {
  signals_.evk7_latch = evk7.latch;
  signals_.evk7_pins = evk7.levels;
  signals_.evk7_driven = evk7.driven;
  emit(signal_time(time));
}

void SignalTracker::lcd_cycles(BusTime time, const TappedAccess& access) {
  signals_.lcd_rs = access.port == Hd44780::kDataPort;
  signals_.lcd_rw = access.kind != PortAccessKind::kOut8;
  signals_.lcd_db = static_cast<std::uint8_t>(access.value);  // a 16-bit read's high byte is the open bus
  emit(signal_time(time), access.repeats);
}

void SignalTracker::emit(SignalTime time, std::uint32_t strobes) {
  // Strobes override the comparison: a repeated identical write changes no line but still has to
  // show its E pulse.
  if (strobes == 0 && signals_ == emitted_) return;
  emitted_ = signals_;
  sink_({time, signals_, strobes});
}

}  // namespace qx9
