// The board view's picture of the machine while it runs: the boards as the
// machine's tap tells them, the programs as their tasks and consoles show them,
// the last port accesses with repeats folded, and the boards' signals on bus time.
// It gives the whole of it as JSON, and what changed as JSON events to every
// listener.
//
// A reader of the state (state(), the exports) sees everything that happened
// before it asked: it reads the tap, the consoles and the tasks up to that moment.
// The event stream is paced by frames: the model's reader (tap_reader.h) works in
// what came once a frame (kFrame, about 60 a second), and a listener then hears
// each part that changed once, in its latest state, so the last state is always
// told; a latch or pin that pulsed within the frame shows in its count of rises,
// and each edge in the signals and the trace. With nothing new the reader
// sleeps, and the first event wakes it, so a lone change is told at once; it still
// looks at the programs and the bus time every kIdleLook. The bus time is told
// whenever it moved, and at least every kHeartbeat while nothing is told at all,
// so a page knows its stream is alive and the clock where it is.
//
// When the reader fell behind the tap (events came faster than a frame took
// them), what it missed is gone from the signals and the trace; the boards'
// states come whole from the tap, so every listener is told the whole state
// afresh.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/board_view/board_signals.h"
#include "qx9/board_view/board_trace.h"
#include "qx9/board_view/tap_reader.h"
#include "qx9/boards/boards.h"
#include "qx9/os/controller.h"

namespace qx9 {

class BoardModel : private TapSink {
 public:
  static constexpr std::size_t kTraceLength = BoardTrace::kLength;  // rows of port accesses kept
  static constexpr std::size_t kConsoleBytes = 16 * 1024;  // the end of each console kept
  static constexpr std::size_t kSignalHistory = 1 << 16;   // signal samples kept for the VCD
  static constexpr std::size_t kStripSamples = 512;        // latch and pin samples the page draws
  static constexpr std::chrono::milliseconds kFrame{16};
  static constexpr std::chrono::milliseconds kIdleLook{100};
  static constexpr std::chrono::milliseconds kHeartbeat{1000};

  // Watches the controller's boards from now on; the controller must outlive it.
  // A frame of 0 has no thread of its own: frames end when end_frame() is called.
  explicit BoardModel(Controller& controller, std::chrono::milliseconds frame = kFrame,
                      std::chrono::milliseconds heartbeat = kHeartbeat);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // What the n-th program the controller started wrote on its console.
  void console_written(std::size_t program, std::string_view bytes);

  // Works in what came up to now and tells the listeners.
  void end_frame();
  // The last frame: what came, the programs' ends, then {"kind": "stopped"}.
  void stop();

  // Each sees everything that happened before it was called (told to the
  // listeners at the frame's end). "time" is the bus time then.
  // {"time", "lcd", "latches", "evk7", "rises", "programs", "ports", "signals"}
  nlohmann::json state();
  // The port trace as CSV: time,access,port,value,count.
  std::string trace_csv();
  // The signals kept, as a VCD from the oldest kept sample to now.
  std::string signals_vcd();

  // Takes one event, as JSON text; false when it wants no more.
  using Listener = std::function<bool(const std::string& event)>;
  // The listener hears the whole state at once ({"kind": "state", ...}), then the
  // changes of each frame, with nothing lost or told twice in between. It is
  // called with the model's lock held, on the thread that ends the frame (the
  // first time on the caller's), so it must never block.
  void listen(Listener listener);
  std::size_t listeners() const;

 private:
  struct Panel {
    std::string name;
    std::string state = "running";
    std::optional<int> exit_value;
    std::uint32_t passes = 0;
    std::string console;
    bool same_task_state(const Panel& other) const {
      return name == other.name && state == other.state && exit_value == other.exit_value && passes == other.passes;
    }
  };
  using Rises = std::array<std::uint64_t, 8>;
  // What changed in this frame.
  struct Dirty {
    std::optional<BusTime> latches, lcd, evk7;
    std::vector<std::string> console;  // by program
    std::vector<std::size_t> programs;
    std::optional<std::uint64_t> first_row_id;  // rows from this id on are new or grown
    std::vector<SignalSample> strip;
    bool fresh = false;  // something was dropped: tell the whole state
    bool any() const {
      return latches || lcd || evk7 || !console.empty() || !programs.empty() || first_row_id || !strip.empty() ||
             fresh;
    }
  };

  void restart(const MachineMark& mark, std::uint64_t missed) override;
  void event(const MachineEvent& event) override;
  void caught_up(const MachineMark& mark) override;
  void catch_up_locked();  // up to now: the tap, the consoles, the programs
  void read_up_to_now_locked();  // the same for a reader, before the frame's end
  void work_in_access(BusTime time, const TappedAccess& access);
  void work_in_latches(BusTime time, const LatchesState& latches);
  void work_in_evk7(BusTime time, const Evk7State& evk7);
  void work_in_consoles();
  void keep_sample(const SignalSample& sample);
  void look_at_programs();
  Panel& panel(std::size_t index);
  nlohmann::json state_locked() const;
  nlohmann::json rises_json() const;
  static nlohmann::json strip_json(const std::deque<SignalSample>& samples);
  void tell_frame();
  void tell(const nlohmann::json& event);
  static nlohmann::json task_json(const Panel& panel);

  Controller& controller_;

  // Consoles written since the last read, by program.
  std::mutex consoles_mutex_;
  std::vector<std::string> consoles_written_;

  mutable std::mutex mutex_;
  BusTime time_ = 0;
  BusTime told_time_ = 0;
  const std::chrono::milliseconds heartbeat_;
  std::chrono::steady_clock::time_point told_at_;  // when anything was last told
  LatchesState latches_;
  LcdState lcd_;
  Evk7State evk7_;
  std::array<Rises, LatchesState::kLatchCount> latch_rises_{};
  Rises pin_rises_{};
  std::vector<Panel> panels_;
  BoardTrace trace_;
  SignalTracker tracker_{[this](const SignalSample& sample) { keep_sample(sample); }};
  std::deque<SignalSample> signals_;
  BoardSignals before_signals_;  // the signals before the oldest kept sample
  SignalTime signals_since_ = 0;
  std::deque<SignalSample> strip_;
  Dirty dirty_;
  std::vector<Listener> listeners_;
  TapReader reader_;  // last: its thread reads into all of the above
};

}  // namespace qx9
