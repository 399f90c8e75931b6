#include "qx9/board_view/board_view.h"

#include <cstdio>
#include <string>

#include "qx9/machine/diagnostics.h"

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

std::string printable(const std::string& line) {
  std::string shown;
  for (char c : line) shown += c >= 0x20 && c < 0x7F ? c : '.';
  return shown;
}

std::string hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

void say_changes(const Snapshot& before, const Snapshot& now) {
  for (std::size_t i = 0; i < ZentaLatches::kLatchCount; ++i) {
    if (now.latches[i] != before.latches[i])
      diagnostic("board: ZENTA latch " + hex(static_cast<unsigned>(ZentaLatches::kFirstPort + i), 3) + " = " +
                 hex(now.latches[i], 2));
  }
  if (now.lcd != before.lcd) diagnostic("board: LCD |" + printable(now.lcd[0]) + "|" + printable(now.lcd[1]) + "|");
  if (now.pins != before.pins) diagnostic("board: EVK7 pins = " + hex(now.pins, 2));
}

}  // namespace

BoardView::BoardView(const Boards& boards) {
  // The first look is taken here, so a change right after construction shows.
  thread_ = std::thread([this, &boards, before = look(boards)]() mutable {
    // One more look after the end, so a short program's last change shows too.
    for (bool last = false; !last;) {
      last = done_.load();
      if (!last) std::this_thread::sleep_for(kLookEvery);
      const Snapshot now = look(boards);
      say_changes(before, now);
      before = now;
    }
  });
}

BoardView::~BoardView() {
  done_ = true;
  thread_.join();
}

}  // namespace qx9
