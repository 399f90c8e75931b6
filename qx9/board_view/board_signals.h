// The boards' signals as a logic analyser on their connectors would see them, on
// bus time: the ZENTA latches' outputs, the LCD module's lines (RS, R/W, E, DB7-DB0)
// as the programs drive them, and the EVK7 port's latch, pins and which pins are
// held from outside. A SignalTracker turns the boards' changes and LCD bus cycles
// into one sample for each moment a signal changes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "qx9/boards/board_observer.h"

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

  // Both fed in bus-time order. An LCD cycle holds E high for its microsecond;
  // back-to-back cycles keep it high, as a strobe at this resolution would look.
  void changed(const BoardChange& change);
  void lcd_cycle(const LcdBusCycle& cycle);
  // Time has come to `now`: E falls if its cycle is over.
  void settle(BusTime now);

  const BoardSignals& signals() const { return signals_; }

 private:
  void emit(BusTime time);

  Sink sink_;
  BoardSignals signals_;
  BoardSignals emitted_;
  std::optional<BusTime> strobe_;  // the last LCD cycle while E is high
};

}  // namespace qx9
