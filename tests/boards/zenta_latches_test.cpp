/*
 * Checks the two write-only latches at ports 0x100 and 0x101: each keeps its last byte and counts
 * its writes, and reading their ports gives open bus and changes nothing.
 */
#include "qx9/boards/zenta_latches.h"

#include <gtest/gtest.h>

#include "tests/support/captured_diagnostics.h"

#include <stdexcept>

#include "qx9/machine/port_bus.h"

namespace qx9 {
namespace {

class ZentaLatchesTest : public ::testing::Test {
 protected:
  void SetUp() override { latches.attach(bus); }
  testing::Said said;
  PortBus bus{said.diagnostics};
  ZentaLatches latches;
};

TEST_F(ZentaLatchesTest, EachLatchKeepsItsLastByteAndCount) {
  bus.out8(0x100, 0x12);
  bus.out8(0x101, 0x34);
  bus.out8(0x101, 0x56);
  EXPECT_EQ(latches.latch(0), 0x12);
  EXPECT_EQ(latches.latch(1), 0x56);
  EXPECT_EQ(latches.write_count(0), 1u);
  EXPECT_EQ(latches.write_count(1), 2u);
  // Only indexes 0 and 1 exist.
  EXPECT_THROW(latches.latch(2), std::out_of_range);
}

TEST_F(ZentaLatchesTest, ReadsSeeTheOpenBus) {
  // Zero is written so that a latch answering the read would differ from the open bus value of
  // 0xFF.
  bus.out8(0x100, 0x00);
  EXPECT_EQ(bus.in8(0x100), PortBus::kOpenBus);
  EXPECT_EQ(bus.in16(0x101), 0xFFFF);
  EXPECT_EQ(latches.latch(0), 0x00);
  EXPECT_EQ(latches.write_count(0), 1u);
  EXPECT_EQ(latches.write_count(1), 0u);
}

}  // namespace
}  // namespace qx9
