// The boards' signals of a whole run in a VCD file (`qx9 ... --vcd FILE`). The
// boards' changes and LCD cycles are queued on the thread that makes them and
// written on a thread of the recorder's own, so the disk never holds up a program.
#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "qx9/board_view/board_signals.h"
#include "qx9/board_view/hand_over.h"
#include "qx9/board_view/vcd_writer.h"
#include "qx9/boards/boards.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class VcdRecorder : private BoardObserver {
 public:
  // Changes queued and not yet written; past it the oldest are dropped, and said.
  static constexpr std::size_t kQueueCapacity = 1 << 20;
  // The writer takes what came this often, not woken by each change.
  static constexpr std::chrono::milliseconds kWriteEvery{20};

  // Records from now on; throws std::runtime_error naming the file if it cannot
  // write it. The boards must outlive the recorder.
  VcdRecorder(const std::string& path, Boards& boards, const PortBus& bus, Diagnostics& diagnostics);
  // Stops recording and writes the file's end.
  ~VcdRecorder();
  VcdRecorder(const VcdRecorder&) = delete;
  VcdRecorder& operator=(const VcdRecorder&) = delete;

 private:
  using Input = std::variant<LcdBusCycle, std::pair<BusTime, LatchesState>, std::pair<BusTime, Evk7State>>;

  void changed(const BoardChange& change) override;
  void lcd_cycle(const LcdBusCycle& cycle) override;
  void write_inputs();

  Boards& boards_;
  const PortBus& bus_;
  Diagnostics& diagnostics_;
  std::ofstream file_;
  VcdWriter writer_;
  SignalTracker tracker_{[this](const SignalSample& sample) { writer_.write(sample); }};
  HandOver<Input> queue_{kQueueCapacity, WakeTaker::kNever};
  std::thread thread_;
};

}  // namespace qx9
