// What a user sees of the boards while programs run: each change of the ZENTA
// latches, the LCD's two lines and the EVK7 pins, one line on stderr.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "qx9/boards/boards.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class BoardView {
 public:
  static constexpr std::chrono::milliseconds kLookEvery{50};

  BoardView(const Boards& boards, Diagnostics& diagnostics);
  ~BoardView();
  BoardView(const BoardView&) = delete;
  BoardView& operator=(const BoardView&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace qx9
