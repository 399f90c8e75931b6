/*
 * Checks that one attach call wires up the latches, the LCD and the EVK7 port, by writing to each
 * at its port and reading the result back through that device's own accessor.
 */
#include "qx9/boards/boards.h"

#include <gtest/gtest.h>

#include "tests/support/captured_diagnostics.h"

#include "qx9/machine/port_bus.h"

namespace qx9 {
namespace {

TEST(BoardsTest, AttachPutsEachDeviceAtItsPorts) {
  testing::Said said;
  PortBus bus{said.diagnostics};
  Boards boards;
  boards.attach(bus);
  bus.enable_chip_selects(Evk7Port::kChipSelect);
  bus.out8(0x100, 0x11);
  bus.out8(0x101, 0x22);
  bus.out8(0x102, 0x0C);
  bus.out8(0x600, 0x7F);
  EXPECT_EQ(boards.latches().latch(0), 0x11);
  EXPECT_EQ(boards.latches().latch(1), 0x22);
  EXPECT_TRUE(boards.lcd().display_on());
  EXPECT_EQ(boards.evk7().outputs(), 0x7F);
}

}  // namespace
}  // namespace qx9
