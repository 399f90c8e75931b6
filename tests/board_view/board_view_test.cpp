#include "qx9/board_view/board_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

TEST(BoardView, SaysEachChangeOnceAndTheLastOneBeforeItCloses) {
  std::vector<std::string> said;
  const DiagnosticSink previous = set_diagnostic_sink([&](const std::string& line) { said.push_back(line); });
  PortBus bus;
  Boards boards;
  boards.attach(bus);
  {
    const BoardView view(boards);
    bus.out8(0x101, 0xFF);
    boards.evk7().drive_input(3, true);
  }
  set_diagnostic_sink(previous);
  EXPECT_EQ(said, (std::vector<std::string>{"qx9: board: ZENTA latch 0x101 = 0xFF", "qx9: board: EVK7 pins = 0x08"}));
}

}  // namespace
}  // namespace qx9
