/*
 * Tests how a segment:offset address is turned into host memory, and what is refused on the way.
 * The address of a static object resolves with no table in force, while a block mapped or lent
 * through a SegmentTable is reached only while a Scope on that same table is alive. An access is
 * checked against the segment's length and rights, and a breach is thrown as
 * GeneralProtectionFault with a text the tests compare word for word. CodeTable hands out
 * addresses for routines, which can be looked up in that table but not read as data.
 */
#include "qx9/machine/far_ptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "qx9/machine/code_table.h"
#include "qx9/machine/protection_fault.h"

namespace qx9 {
namespace {

TEST(FarPtr, StoresOffsetWordThenSegmentWord) {
  // The constructor takes the segment first, but memory holds the offset first, each word low byte
  // first: 1234:ABCD lies as CD AB 34 12.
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
  // Index 15 is the last of the 16 bytes and 16 the first outside, so the two together pin the
  // bound.
  EXPECT_THROW(address[16], GeneralProtectionFault);
  EXPECT_THROW(address.host(17), GeneralProtectionFault);
  EXPECT_EQ((address + 3) - address, 3);
}

TEST(FarPtr, FaultsNameTheAddressAndWhatWasDone) {
  try {
    // The text has three parts: the address in hex, the caller's own words, and the cause.
    FarPtr<char>(0, 0).host(1, "reading the path");
    FAIL() << "null was dereferenced";
  } catch (const GeneralProtectionFault& fault) {
    EXPECT_EQ(std::string(fault.what()), "general protection fault at 0000:0000: reading the path: segment not mapped");
  }
}

TEST(FarPtr, TextMustEndInsideItsSegment) {
  // All four bytes are letters, so the search for a NUL must stop at the segment's end and fault,
  // not run into whatever lies behind it.
  static char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_THROW(far_address_of(unterminated).c_str(), GeneralProtectionFault);
  static char terminated[4] = {'a', 'b', 'c', 0};
  EXPECT_STREQ((far_address_of(terminated) + 1).c_str(), "bc");
  // Offset 4 leaves no byte that could hold a NUL, so not even an empty text can start there.
  EXPECT_THROW((far_address_of(terminated) + 4).c_str(), GeneralProtectionFault);
}

// What a fault says, or "(no fault)".
template <class Body>
std::string fault_of(Body body) {
  // Turning a missing fault into a text makes it show up as a plain mismatch in EXPECT_EQ. Other
  // exceptions pass through.
  try {
    body();
  } catch (const GeneralProtectionFault& fault) {
    return fault.what();
  }
  return "(no fault)";
}

TEST(FarPtr, ConstantsAreReadOnly) {
  const FarPtr<const char> literal = far_address_of("x");
  EXPECT_STREQ(literal.c_str(), "x");
  // The cast drops const from the type only; the segment stays read-only. With no words from the
  // caller the fault says "access".
  EXPECT_EQ(fault_of([&] { far_cast<char>(literal)[0] = 'X'; }),
            fmt::format("general protection fault at {:04X}:0000: access: write to read-only static array",
                        literal.segment()));
  static const int constant = 5;
  EXPECT_EQ(*far_address_of(constant), 5);
  // No byte is written here: asking for a host pointer to non-const already demands the right to
  // write.
  EXPECT_THROW(far_cast<int>(far_address_of(constant)).host(), GeneralProtectionFault);
  static char writable[2];
  far_cast<char>(far_address_of(writable))[0] = 'w';
  EXPECT_EQ(writable[0], 'w');
  // Two far addresses that differ can therefore still reach the same bytes.
  EXPECT_NE(far_address_of(writable).segment(), far_address_of(std::as_const(writable)).segment())
      << "a const view of the same bytes is a segment of its own";
}

TEST(SegmentTable, EachTableIsAMachineOfItsOwn) {
  SegmentTable one, two;
  char block[4] = "abc";
  // Mapping goes straight to the table and needs no Scope; only resolving a FarPtr does.
  const std::uint16_t selector = one.map(block, sizeof block, Access::kWrite, "test block");
  {
    const SegmentTable::Scope scope(&one);
    EXPECT_STREQ(FarPtr<char>(selector, 0).c_str(), "abc");
  }
  {
    const SegmentTable::Scope scope(&two);
    EXPECT_THROW(FarPtr<char>(selector, 0).c_str(), GeneralProtectionFault);
  }
  EXPECT_THROW(FarPtr<char>(selector, 0).c_str(), GeneralProtectionFault) << "outside any program";
  EXPECT_EQ(one.mapped_count(), 1u);
  EXPECT_EQ(two.mapped_count(), 0u);
  one.unmap(selector);
  EXPECT_EQ(one.mapped_count(), 0u);
}

TEST(SegmentTable, FreedSegmentFaultsAndIsReusedLast) {
  SegmentTable table;
  const SegmentTable::Scope scope(&table);
  char block[8] = {};
  const std::uint16_t first = table.map(block, sizeof block, Access::kWrite, "test block");
  table.unmap(first);
  EXPECT_EQ(fault_of([&] { FarPtr<char>(first, 0).host(); }),
            fmt::format("general protection fault at {:04X}:0000: access: segment not mapped", first));
  const std::uint16_t second = table.map(block, sizeof block, Access::kWrite, "test block");
  // If the next map took the freed number, a stale pointer would silently reach the new block
  // instead of faulting.
  EXPECT_NE(second, first);
  table.unmap(second);
}

TEST(SegmentTable, BoundsAndRightsOfAMappedBlock) {
  SegmentTable table;
  const SegmentTable::Scope scope(&table);
  static char big[kMaxSegmentBytes + 1];
  EXPECT_NO_THROW(table.unmap(table.map(big, kMaxSegmentBytes, Access::kRead, "full")));
  // A bad size is refused when mapping, with length_error, not later as a protection fault.
  EXPECT_THROW(table.map(big, kMaxSegmentBytes + 1, Access::kRead, "big"), std::length_error);
  EXPECT_THROW(table.map(big, 0, Access::kRead, "empty"), std::length_error);
  char text[4] = "abc";
  const FarAddress lent = table.lend(text, sizeof text, Access::kRead, "lent text");
  EXPECT_EQ(table.text(lent, "reading"), "abc");
  EXPECT_EQ(table.writable_bytes(lent), 0u) << "read-only";
  // Two bytes from offset 3 would end at 5, past the 4 of the block; one byte ends exactly at 4.
  EXPECT_EQ(fault_of([&] { table.bytes(lent + 3, 2, Access::kRead, "reading"); }),
            fmt::format("general protection fault at {}: reading: past the end of lent text (4 bytes)", lent + 3));
  EXPECT_NO_THROW(table.bytes(lent + 3, 1, Access::kRead, "reading")) << "exactly the last byte";
  table.give_back(lent);
  const FarAddress record = table.lend(text, sizeof text, Access::kWrite, "record");
  // Counts from the address to the segment's end: 4 bytes less offset 1 leaves 3. A read-only
  // segment gives 0 and does not throw.
  EXPECT_EQ(table.writable_bytes(record + 1), 3u);
  table.give_back(record);
}

void stack_routine(FarPtr<void>) {}
void register_routine(CpuState&) {}

TEST(CodeTable, CodeAddressesAreTaggedAndNeverData) {
  CodeTable table;
  const FarCode stack = table.add_stack_routine(reinterpret_cast<const void*>(&stack_routine), "s", stack_routine);
  const FarCode reg =
      table.add_interrupt_routine(reinterpret_cast<const void*>(&register_routine), "r", register_routine);
  // Adding the same routine again gives its first address back, so code addresses can be compared.
  EXPECT_EQ(table.add_stack_routine(reinterpret_cast<const void*>(&stack_routine), "s", stack_routine), stack);
  EXPECT_NE(stack, reg);
  EXPECT_EQ(table.find(stack)->form, CallingForm::kStackStyle);
  EXPECT_EQ(table.find(reg)->form, CallingForm::kInterruptStyle);
  EXPECT_THROW(far_cast<const char>(stack).host(), GeneralProtectionFault);
  static char data[4];
  // Looking up a data address or null is no fault; it just finds nothing.
  EXPECT_EQ(table.find(far_cast<const void>(far_address_of(data))), nullptr);
  EXPECT_EQ(table.find(FarCode()), nullptr);
  EXPECT_EQ(CodeTable().find(stack), nullptr) << "another controller's table";
}

}  // namespace
}  // namespace qx9
