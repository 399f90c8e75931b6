#include "qx9/machine/far_ptr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qx9/machine/code_table.h"
#include "qx9/machine/protection_fault.h"

namespace qx9 {
namespace {

TEST(FarPtr, StoresOffsetWordThenSegmentWord) {
  const FarPtr<char> address(0x1234, 0xABCD);
  unsigned char bytes[4];
  std::memcpy(bytes, &address, 4);
  EXPECT_EQ(bytes[0], 0xCD);
  EXPECT_EQ(bytes[1], 0xAB);
  EXPECT_EQ(bytes[2], 0x34);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_TRUE(FarPtr<char>().is_null());
  EXPECT_FALSE(FarPtr<char>(nullptr));
}

TEST(FarPtr, ReachesExactlyItsObject) {
  static char buffer[16] = "hello";
  const FarPtr<char> address = far_address_of(buffer);
  EXPECT_EQ(address.offset(), 0);
  EXPECT_EQ(far_address_of(buffer), address) << "a static object keeps its segment";
  EXPECT_STREQ(address.c_str(), "hello");
  address[15] = 'x';
  EXPECT_EQ(buffer[15], 'x');
  EXPECT_THROW(address[16], GeneralProtectionFault);
  EXPECT_THROW(address.host(17), GeneralProtectionFault);
  EXPECT_EQ((address + 3) - address, 3);
}

TEST(FarPtr, FaultsNameTheAddressAndWhatWasDone) {
  try {
    FarPtr<char>(0, 0).host(1, "reading the path");
    FAIL() << "null was dereferenced";
  } catch (const GeneralProtectionFault& fault) {
    EXPECT_EQ(std::string(fault.what()), "general protection fault at 0000:0000: reading the path: segment not mapped");
  }
}

TEST(FarPtr, TextMustEndInsideItsSegment) {
  static char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_THROW(far_address_of(unterminated).c_str(), GeneralProtectionFault);
  static char terminated[4] = {'a', 'b', 'c', 0};
  EXPECT_STREQ((far_address_of(terminated) + 1).c_str(), "bc");
  EXPECT_THROW((far_address_of(terminated) + 4).c_str(), GeneralProtectionFault);
}

TEST(SegmentTable, FreedSegmentFaultsAndIsReusedLast) {
  SegmentTable& table = SegmentTable::instance();
  char block[8] = {};
  const std::uint16_t first = table.map(block, sizeof block, "test block");
  table.unmap(first);
  EXPECT_THROW(FarPtr<char>(first, 0).host(), GeneralProtectionFault);
  const std::uint16_t second = table.map(block, sizeof block, "test block");
  EXPECT_NE(second, first);
  table.unmap(second);
}

TEST(SegmentTable, RefusesBlocksOverOneSegment) {
  static char big[SegmentTable::kMaxSegmentBytes + 1];
  EXPECT_THROW(SegmentTable::instance().map(big, sizeof big, "big"), std::length_error);
}

void stack_routine(FarPtr<void>) {}
void register_routine(CpuState&) {}

TEST(CodeTable, CodeAddressesAreTaggedAndNeverData) {
  CodeTable& table = CodeTable::instance();
  const FarCode stack = table.add_stack_routine(reinterpret_cast<const void*>(&stack_routine), "s", stack_routine);
  const FarCode reg =
      table.add_interrupt_routine(reinterpret_cast<const void*>(&register_routine), "r", register_routine);
  EXPECT_EQ(table.add_stack_routine(reinterpret_cast<const void*>(&stack_routine), "s", stack_routine), stack);
  EXPECT_NE(stack, reg);
  EXPECT_EQ(table.find(stack)->form, CallingForm::kStackStyle);
  EXPECT_EQ(table.find(reg)->form, CallingForm::kInterruptStyle);
  EXPECT_THROW(far_cast<const char>(stack).host(), GeneralProtectionFault);
  static char data[4];
  EXPECT_EQ(table.find(far_cast<const void>(far_address_of(data))), nullptr);
  EXPECT_EQ(table.find(FarCode()), nullptr);
}

}  // namespace
}  // namespace qx9
