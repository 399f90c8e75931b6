/*
 * Checks the EVK7 port through a real bus: a latch written by the program, and pins that can be
 * driven from outside. A read gives the pin levels, where a driven pin wins over its latch bit,
 * while outputs() gives the latch alone. The port answers only after its chip select has been
 * enabled on the bus.
 */
#include "qx9/boards/evk7_port.h"

#include <gtest/gtest.h>

#include "tests/support/captured_diagnostics.h"

#include <stdexcept>

#include "qx9/machine/port_bus.h"

namespace qx9 {
namespace {

class Evk7PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.attach(bus);
    bus.enable_chip_selects(Evk7Port::kChipSelect);
  }
  testing::Said said;
  PortBus bus{said.diagnostics};
  Evk7Port port;
};

TEST_F(Evk7PortTest, ReadGivesBackWhatWasWritten) {
  for (std::uint8_t value : std::initializer_list<std::uint8_t>{0x00, 0x08, 0x5A, 0xA5, 0xFF}) {
    SCOPED_TRACE(::testing::Message() << "value " << int{value});
    bus.out8(Evk7Port::kPort, value);
    EXPECT_EQ(port.outputs(), value);
    EXPECT_EQ(bus.in8(Evk7Port::kPort), value);
    // The port decodes a single byte, so the high half of a word read is open bus.
    EXPECT_EQ(bus.in16(Evk7Port::kPort), 0xFF00 | value);
  }
}

TEST_F(Evk7PortTest, DrivenPinOverridesItsLatch) {
  bus.out8(Evk7Port::kPort, 0x0F);
  // Latch 0x0F with pin 0 held low is 0x0E, and pin 7 held high makes it 0x8E.
  port.drive_input(0, false);
  port.drive_input(7, true);
  EXPECT_EQ(bus.in8(Evk7Port::kPort), 0x8E);
  EXPECT_EQ(port.pin_levels(), 0x8E);
  EXPECT_EQ(port.outputs(), 0x0F);
  bus.out8(Evk7Port::kPort, 0x01);  // the latch changes under the drive
  EXPECT_EQ(port.pin_levels(), 0x80);
  // Once released, pin 0 follows the latch as it is now, 0x01, and not as it was when the drive
  // began.
  port.release_input(0);
  EXPECT_EQ(bus.in8(Evk7Port::kPort), 0x81);
}

TEST_F(Evk7PortTest, NotDecodedBeforeItsChipSelect) {
  PortBus cold{said.diagnostics};
  Evk7Port unset;
  unset.attach(cold);
  cold.out8(Evk7Port::kPort, 0x12);
  EXPECT_EQ(cold.in8(Evk7Port::kPort), PortBus::kOpenBus);
  EXPECT_EQ(unset.outputs(), 0x00);
  cold.enable_chip_selects(Evk7Port::kChipSelect);
  EXPECT_EQ(cold.in8(Evk7Port::kPort), 0x00);
}

TEST_F(Evk7PortTest, OnlyItsOwnChipSelectDecodesIt) {
  PortBus cold{said.diagnostics};
  Evk7Port unset;
  unset.attach(cold);
  // A drive needs no chip select: it is kept, and shows as 0x04 once the port is decoded. The
  // write before that is lost for good.
  unset.drive_input(2, true);
  cold.enable_chip_selects(0xBF);  // every chip select but the kit's
  cold.out8(Evk7Port::kPort, 0x12);
  EXPECT_EQ(cold.in16(Evk7Port::kPort), 0xFFFF) << "both bytes are open bus";
  EXPECT_EQ(unset.outputs(), 0x00);
  cold.enable_chip_selects(Evk7Port::kChipSelect);
  EXPECT_EQ(cold.in16(Evk7Port::kPort), 0xFF04);
}

TEST_F(Evk7PortTest, PinOutsideThePortThrows) {
  EXPECT_THROW(port.drive_input(8, true), std::out_of_range);
  EXPECT_THROW(port.drive_input(-1, false), std::out_of_range);
  EXPECT_THROW(port.release_input(8), std::out_of_range);
  // The rejected calls must have left no pin driven.
  EXPECT_EQ(port.pin_levels(), 0x00);
}

}  // namespace
}  // namespace qx9
