// The board view's picture of the machine while it runs: the boards as their
// changes tell them, the programs as their tasks and consoles show them, and the
// last port accesses. It gives the whole of it as JSON, and each change as a JSON
// event to every listener, in the order the changes were made.
//
// The boards' changes and the consoles' bytes are queued on the thread that makes
// them and worked in on the model's own thread, which also looks at the programs'
// tasks and the bus's log every kLookEvery; a listener hears of a board change or
// console bytes at once, of a program's passes or a port access within kLookEvery.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qx9/board_view/hand_over.h"
#include "qx9/boards/boards.h"
#include "qx9/os/controller.h"

namespace qx9 {

class BoardModel : private BoardObserver {
 public:
  static constexpr std::size_t kTraceLength = 256;        // port accesses kept
  static constexpr std::size_t kConsoleBytes = 16 * 1024;  // the end of each console kept
  static constexpr std::size_t kQueueCapacity = 1 << 16;   // past it the oldest are dropped
  static constexpr std::chrono::milliseconds kLookEvery{20};

  // Watches the controller's boards from now on; the controller must outlive it.
  explicit BoardModel(Controller& controller);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // What the n-th program the controller started wrote on its console.
  void console_written(std::size_t program, std::string_view bytes);

  // {"time", "lcd", "latches", "evk7", "programs", "ports"}
  nlohmann::json state() const;

  // Takes one event, as JSON text; false when it wants no more.
  using Listener = std::function<bool(const std::string& event)>;
  // The listener hears the whole state at once ({"kind": "state", ...}), then each
  // change, with nothing lost or told twice in between. It is called with the
  // model's lock held, on the model's thread (the first time on the caller's), so
  // it must never block.
  void listen(Listener listener);

 private:
  struct ConsoleText {
    std::size_t program;
    std::string bytes;
  };
  using Input = std::variant<BoardChange, ConsoleText>;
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

  void changed(const BoardChange& change) override;
  void run();
  void work_in(const Input& input);
  void work_in_change(const BoardChange& change);
  void work_in_console(const ConsoleText& text);
  void look_at_programs();
  void look_at_trace();
  Panel& panel(std::size_t index);
  nlohmann::json state_locked() const;
  void tell(const nlohmann::json& event);
  static nlohmann::json task_json(const Panel& panel);

  Controller& controller_;
  HandOver<Input> queue_{kQueueCapacity};

  mutable std::mutex mutex_;
  LatchesState latches_;
  LcdState lcd_;
  Evk7State evk7_;
  std::vector<Panel> panels_;
  std::deque<PortAccess> trace_;
  BusTime traced_until_ = 0;
  std::vector<Listener> listeners_;

  std::thread thread_;
};

}  // namespace qx9
