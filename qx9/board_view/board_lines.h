// The boards' changes as the simulator's lines on stderr (tier kBoard), one for
// each change a user can see: "qx9: board: ZENTA latch 0x101 = 0xFF",
// "qx9: board: LCD |Hello           |ZENTA KOLVANT   |", "qx9: board: EVK7 pins =
// 0x08". Latch and pin lines come one for each change, so a pulse stays visible;
// the LCD, written a character at a time, gets one line when the burst of writes
// ends (the CGI call or service call that made it returns), if its glass shows
// something else by then. The changes are queued on the bus's thread and said on a
// thread of this observer's own, so a slow stderr never holds up a program, and an
// LCD write only notes the state. The writer says what came, then rests a moment
// before it looks again, so a program that changes the boards thousands of times a
// second wakes it at most kPace times a second, not once a change.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qx9/board_view/hand_over.h"
#include "qx9/boards/boards.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class BoardLines : private BoardObserver {
 public:
  // Changes queued and not yet said; past it the oldest are dropped and counted.
  static constexpr std::size_t kQueueCapacity = 1 << 16;
  // How long the writer rests after saying what came: a line is said at most this
  // late.
  static constexpr std::chrono::milliseconds kPace{5};

  // Watches `boards` from now on; both must outlive it.
  BoardLines(Boards& boards, Diagnostics& diagnostics);
  // Stops watching and says every change made before.
  ~BoardLines();
  BoardLines(const BoardLines&) = delete;
  BoardLines& operator=(const BoardLines&) = delete;

 private:
  void changed(const BoardChange& change) override;
  void burst_ended(BusTime time) override;
  void queue_pending_lcd();
  void say_changes();
  void say(const BoardChange& change);

  Boards& boards_;
  Diagnostics& diagnostics_;
  HandOver<BoardChange> queue_{kQueueCapacity};
  std::mutex pending_mutex_;
  bool lcd_watched_ = false;
  std::optional<BoardChange> pending_lcd_;  // the LCD's latest state in this burst
  // What was last said of each board; the first state of each is the one it had
  // when the watch began, and is not a change.
  std::optional<LatchesState> latches_;
  std::optional<std::array<std::string, LcdState::kRows>> lcd_lines_;
  std::optional<std::uint8_t> pins_;
  std::thread thread_;
};

}  // namespace qx9
