// The boards' signals as a logic analyser on their connectors would see them, on
// bus time: the ZENTA latches' outputs, the LCD module's lines (RS, R/W, E, DB7-DB0)
// as the programs drive them, and the EVK7 port's latch, pins and which pins are
// held from outside. A SignalTracker turns the machine's events into one sample
// for each moment a signal changes: the boards' changes, and each access of the
// LCD's ports as the bus cycle it is on the module's lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "qx9/boards/machine_tap.h"

namespace qx9 {

struct BoardSignals {
  std::array<std::uint8_t, LatchesState::kLatchCount> latches{};
  bool lcd_rs = false;
  bool lcd_rw = false;
  bool lcd_e = false;
  std::uint8_t lcd_db = 0;
  std::uint8_t evk7_latch = 0;
  std::uint8_t evk7_pins = 0;
  std::uint8_t evk7_driven = 0;
  bool operator==(const BoardSignals&) const = default;
};

struct SignalSample {
  BusTime time = 0;
  BoardSignals signals;
  bool operator==(const SignalSample&) const = default;
};

class SignalTracker {
 public:
  using Sink = std::function<void(const SignalSample&)>;

  // Samples go to `sink` in bus-time order, each with the signals after it; all
  // signals are low before the first.
  explicit SignalTracker(Sink sink) : sink_(std::move(sink)) {}

  // The boards as they are at `mark`, after events that were not seen.
  void restart(const MachineMark& mark);
  // In the order the tap tells them. An LCD cycle holds E high for its
  // microsecond; back-to-back cycles keep it high, as a strobe at this resolution
  // would look.
  void event(const MachineEvent& event);
  // Time has come to `now`: E falls if its cycle is over.
  void settle(BusTime now);

 private:
  void latches(BusTime time, const LatchesState& latches);
  void evk7(BusTime time, const Evk7State& evk7);
  void lcd_cycles(BusTime time, const TappedAccess& access);
  void emit(BusTime time);

  Sink sink_;
  BoardSignals signals_;
  BoardSignals emitted_;
  std::optional<BusTime> strobe_;  // the last LCD cycle while E is high
};

}  // namespace qx9
