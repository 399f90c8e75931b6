#include "qx9/board_view/board_view.h"

#include <string>

namespace qx9 {
namespace {

struct Snapshot {
  std::uint8_t latches[ZentaLatches::kLatchCount];
  std::array<std::string, 2> lcd;
  std::uint8_t pins;
};

Snapshot look(const Boards& boards) {
  Snapshot now{};
  for (std::size_t i = 0; i < ZentaLatches::kLatchCount; ++i) now.latches[i] = boards.latches().latch(i);
  now.lcd = boards.lcd().visible_lines();
  now.pins = boards.evk7().pin_levels();
  return now;
}

void say_changes(Diagnostics& diagnostics, const Snapshot& before, const Snapshot& now) {
  for (std::size_t i = 0; i < ZentaLatches::kLatchCount; ++i) {
    if (now.latches[i] != before.latches[i])
      diagnostics.say(DiagnosticTier::kBoard, "board: ZENTA latch {} = {}",
                      Hex{static_cast<unsigned>(ZentaLatches::kFirstPort + i), 3}, Hex{now.latches[i], 2});
  }
  if (now.lcd != before.lcd)
    diagnostics.say(DiagnosticTier::kBoard, "board: LCD |{}|{}|", printable(now.lcd[0]), printable(now.lcd[1]));
  if (now.pins != before.pins) diagnostics.say(DiagnosticTier::kBoard, "board: EVK7 pins = {}", Hex{now.pins, 2});
}

}  // namespace

BoardView::BoardView(const Boards& boards, Diagnostics& diagnostics) {
  // The first look is taken here, so a change right after construction shows.
  thread_ = std::thread([this, &boards, &diagnostics, before = look(boards)]() mutable {
    // One more look after the end, so a short program's last change shows too.
    for (bool last = false; !last;) {
      last = done_.load();
      if (!last) std::this_thread::sleep_for(kLookEvery);
      const Snapshot now = look(boards);
      say_changes(diagnostics, before, now);
      before = now;
    }
  });
}

BoardView::~BoardView() {
  done_ = true;
  thread_.join();
}

}  // namespace qx9
