// The boards' signals as a Value Change Dump (IEEE 1364), which waveform viewers
// such as GTKWave open: one microsecond per time unit, a scope per board, and for
// each moment something changed, its time and the values that changed.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "qx9/board_view/board_signals.h"

namespace qx9 {

class VcdWriter {
 public:
  // Writes the header; the values at `start` follow with the first later sample.
  VcdWriter(std::ostream& out, BusTime start, const BoardSignals& initial);
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Samples in bus-time order; one at the time of the one before replaces it.
  void write(const SignalSample& sample);
  // Writes what is pending and a last time stamp, so a viewer shows the end.
  void finish(BusTime end);

 private:
  void flush();
  void dump_start();
  void values(const BoardSignals& now, const BoardSignals* before);

  std::ostream& out_;
  BusTime written_time_;
  BoardSignals written_;
  bool started_ = false;
  std::optional<SignalSample> pending_;
};

}  // namespace qx9
