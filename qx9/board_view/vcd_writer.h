// The boards' signals as a Value Change Dump (IEEE 1364), which waveform viewers
// such as GTKWave open: a tick of signal time (100 ns) per time unit, a scope per
// board, and for each moment something changed, its time and the values that
// changed; each LCD bus cycle's E pulse its own rise and fall.
//
// What it has written is always whole records (a time and its changes): the last
// sample waits until a later one shows nothing more comes at its time, so a file
// cut off between two writes is a valid dump up to there.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "qx9/board_view/board_signals.h"

namespace qx9 {

class VcdWriter {
 public:
  // Writes the header; the values at `start` follow with the first later sample.
  VcdWriter(std::ostream& out, SignalTime start, const BoardSignals& initial);
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Samples in time order; one at the time of the one before replaces it.
  void write(const SignalSample& sample);
  // Writes what is pending and a last time stamp, so a viewer shows the end.
  void finish(SignalTime end);

 private:
  void flush();
  void dump_start();
  void values(const BoardSignals& now, const BoardSignals* before);
  void strobes(SignalTime first, std::uint32_t count);

  std::ostream& out_;
  SignalTime written_time_;
  BoardSignals written_;
  bool started_ = false;
  std::optional<SignalSample> pending_;
};

}  // namespace qx9
