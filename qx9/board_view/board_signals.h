// The boards' signals as a logic analyser on their connectors would see them, on
// bus time: the ZENTA latches' outputs, the LCD module's lines (RS, R/W, E, DB7-DB0)
// as the programs drive them, and the EVK7 port's latch, pins and which pins are
// held from outside. A SignalTracker turns the machine's events into one sample
// for each moment a signal changes: the boards' changes, and each access of the
// LCD's ports as the bus cycle it is on the module's lines.
//
// An access takes one microsecond of bus time, which is ten ticks of signal time:
// RS, R/W and the data are set as its cycle begins, E rises kStrobeRise into it
// and falls at kStrobeFall (the module asks for 40 ns of setup before E rises and
// a pulse of 230 ns), so every cycle shows its own pulse, two identical writes
// two pulses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "qx9/boards/machine_tap.h"

namespace qx9 {

using SignalTime = std::uint64_t;  // tenths of a microsecond of bus time
inline constexpr SignalTime kTicksPerMicrosecond = 10;
inline constexpr SignalTime kStrobeRise = 1;
inline constexpr SignalTime kStrobeFall = 6;
constexpr SignalTime signal_time(BusTime time) { return time * kTicksPerMicrosecond; }

struct BoardSignals {
  std::array<std::uint8_t, LatchesState::kLatchCount> latches{};
  bool lcd_rs = false;
  bool lcd_rw = false;  // E is low but for each cycle's pulse: see SignalSample
  std::uint8_t lcd_db = 0;
  std::uint8_t evk7_latch = 0;
  std::uint8_t evk7_pins = 0;
  std::uint8_t evk7_driven = 0;
  bool operator==(const BoardSignals&) const = default;
};

// The signals from `time` on. With `strobes`, that many LCD bus cycles run back
// to back from `time`, one a microsecond, each with its E pulse, the other lines
// as they are here (a busy poll is one sample, however long).
struct SignalSample {
  SignalTime time = 0;
  BoardSignals signals;
  std::uint32_t strobes = 0;
  SignalTime end() const { return time + strobes * kTicksPerMicrosecond; }
  bool operator==(const SignalSample&) const = default;
};

class SignalTracker {
 public:
  using Sink = std::function<void(const SignalSample&)>;

  // Samples go to `sink` in time order, each with the signals after it; all
  // signals are low before the first.
  explicit SignalTracker(Sink sink) : sink_(std::move(sink)) {}

  // The boards as they are at `mark`, after events that were not seen.
  void restart(const MachineMark& mark);
  // In the order the tap tells them.
  void event(const MachineEvent& event);

 private:
  void latches(BusTime time, const LatchesState& latches);
  void evk7(BusTime time, const Evk7State& evk7);
  void lcd_cycles(BusTime time, const TappedAccess& access);
  void emit(SignalTime time, std::uint32_t strobes = 0);

  Sink sink_;
  BoardSignals signals_;
  BoardSignals emitted_;
};

}  // namespace qx9
