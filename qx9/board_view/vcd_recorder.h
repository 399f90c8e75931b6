// The boards' signals of a whole run in a VCD file (`qx9 ... --vcd FILE`): a reader
// of the machine's tap (tap_reader.h) on a thread of its own, so the disk never
// holds up a program.
#pragma once

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "qx9/board_view/board_signals.h"
#include "qx9/board_view/tap_reader.h"
#include "qx9/board_view/vcd_writer.h"
#include "qx9/boards/boards.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class VcdRecorder : private TapSink {
 public:
  // The writer takes what came this often.
  static constexpr std::chrono::milliseconds kWriteEvery{20};

  // Records from now on; throws std::runtime_error naming the file if it cannot
  // write it. The boards must outlive the recorder.
  VcdRecorder(const std::string& path, Boards& boards, Diagnostics& diagnostics);
  // Stops recording and writes the file's end.
  ~VcdRecorder();
  VcdRecorder(const VcdRecorder&) = delete;
  VcdRecorder& operator=(const VcdRecorder&) = delete;

 private:
  void restart(const MachineMark& mark, std::uint64_t missed) override;
  void event(const MachineEvent& event) override { tracker_.event(event); }
  void caught_up(const MachineMark& mark) override { end_ = mark.time; }

  Diagnostics& diagnostics_;
  std::ofstream file_;
  std::optional<VcdWriter> writer_;  // from the first read on, which knows the start
  SignalTracker tracker_{[this](const SignalSample& sample) { writer_->write(sample); }};
  BusTime end_ = 0;
  TapReader reader_;
  std::mutex reading_;
};

}  // namespace qx9
