// The boards' changes as the simulator's lines on stderr (tier kBoard), one for
// each change a user can see: "qx9: board: ZENTA latch 0x101 = 0xFF",
// "qx9: board: LCD |Hello           |ZENTA KOLVANT   |", "qx9: board: EVK7 pins =
// 0x08". Latch and pin lines come one for each change, so a pulse stays visible;
// the LCD, written a character at a time, gets one line when a program's burst of
// writes ends (the CGI call or service call that made it returns), if its glass
// shows something else by then, whatever the other programs do meanwhile. With
// the trace tier on (--trace), every port access gets its line too, in its place
// among the others: "qx9: trace: 12 us out8 0x103 0x48".
//
// A reader of the machine's tap (tap_reader.h) on a thread of its own, so a slow
// stderr never holds up a program: it says what came, then rests kPace before it
// looks again, so a program that changes the boards thousands of times a second
// wakes it at most 1/kPace times a second, not once a change.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "qx9/board_view/tap_reader.h"
#include "qx9/boards/boards.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class BoardLines : private TapSink {
 public:
  // How long the writer rests after saying what came: a line is said at most this
  // late.
  static constexpr std::chrono::milliseconds kPace{5};

  // Says what happens on `boards` from now on; both must outlive it.
  BoardLines(Boards& boards, Diagnostics& diagnostics);
  // Says everything that happened before, and the LCD as it is if a burst of
  // writes is still open.
  ~BoardLines();
  BoardLines(const BoardLines&) = delete;
  BoardLines& operator=(const BoardLines&) = delete;

 private:
  void restart(const MachineMark& mark, std::uint64_t missed) override;
  void event(const MachineEvent& event) override;
  void caught_up(const MachineMark& mark) override;
  void say_lcd(const std::array<std::string, LcdState::kRows>& lines);
  void say_trace(const MachineEvent& event, const TappedAccess& access);

  Diagnostics& diagnostics_;
  TapReader reader_;
  std::mutex reading_;
  // What was last said of each board; the state when the watch began, or when
  // it started again, is not a change.
  LatchesState latches_;
  std::array<std::string, LcdState::kRows> lcd_lines_;
  std::uint8_t pins_ = 0;
  // The glass at the last read: said at the end if a burst is still open.
  std::array<std::string, LcdState::kRows> lcd_at_end_;
};

}  // namespace qx9
