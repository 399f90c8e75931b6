// The boards' signals of a whole run in a VCD file (`qx9 ... --vcd FILE`): a reader
// of the machine's tap (tap_reader.h) on a thread of its own, so the disk never
// holds up a program. The file is written as the run goes: after each read, every
// whole record so far goes to it in one write, so a file read while the run goes
// holds the changes up to a fraction of a second ago, and one cut off (the
// process killed) is a valid dump up to its last write. The end (the last values
// and a last time stamp) is written when the recorder goes.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "qx9/board_view/board_signals.h"
#include "qx9/board_view/tap_reader.h"
#include "qx9/board_view/vcd_writer.h"
#include "qx9/boards/boards.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class VcdRecorder : private TapSink {
 public:
  // The writer takes what came this often, and writes it to the file.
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
  void read_and_write();  // under reading_
  void write_out();

  const std::string path_;
  Diagnostics& diagnostics_;
  int fd_;
  bool failed_ = false;  // said once; nothing more is written
  std::ostringstream pending_;  // whole records not yet in the file
  std::optional<VcdWriter> writer_;  // from the first read on, which knows the start
  SignalTracker tracker_{[this](const SignalSample& sample) { writer_->write(sample); }};
  BusTime end_ = 0;
  TapReader reader_;
  std::mutex reading_;
};

}  // namespace qx9
