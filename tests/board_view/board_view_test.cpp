#include "qx9/board_view/board_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/captured_diagnostics.h"

namespace qx9 {
namespace {

TEST(BoardView, SaysEachChangeOnceAndTheLastOneBeforeItCloses) {
  testing::Said said;
  PortBus bus{said.diagnostics};
  Boards boards;
  boards.attach(bus);
  {
    const BoardView view(boards, said.diagnostics);
    bus.out8(0x101, 0xFF);
    boards.evk7().drive_input(3, true);
  }
  EXPECT_EQ(said.lines(), (std::vector<std::string>{"qx9: board: ZENTA latch 0x101 = 0xFF", "qx9: board: EVK7 pins = 0x08"}));
}

}  // namespace
}  // namespace qx9
