/*
 * Checks how guest memory maps segment:offset addresses onto one megabyte, which accesses it
 * refuses, and how host objects are placed in the operating system's block for a program to use.
 * Every test builds its own GuestMemory, so no guest state passes from one to the next. Contents
 * are set up or inspected through at(), which takes a linear address, while the calls under test
 * take far addresses. A refused access throws, and fault_of turns that into text so that the whole
 * message can be compared.
 */
#include "qx9/cpu/guest_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qx9/machine/protection_fault.h"

namespace qx9 {
namespace {

// Only a GeneralProtectionFault becomes text. Another exception leaves this function and fails the
// test, so "no fault" means that the access really returned.
std::string fault_of(const std::function<void()>& access) {
  try {
    access();
  } catch (const GeneralProtectionFault& fault) {
    return fault.what();
  }
  return "no fault";
}

TEST(GuestMemory, FarAddressesAreRealModeSegmentAndOffset) {
  GuestMemory memory;
  std::memcpy(memory.at(0x12345), "ab", 2);
  // The linear address is segment * 16 + offset: 0x12340 + 0x0005 and 0x10000 + 0x2345 both give
  // 0x12345.
  EXPECT_EQ(memory.bytes({0x1234, 0x0005}, 2, Access::kRead, "x"), memory.at(0x12345));
  EXPECT_EQ(memory.bytes({0x1000, 0x2345}, 2, Access::kRead, "x"), memory.at(0x12345));
  // Words are little-endian: 'a' (0x61) at the lower address and 'b' (0x62) above it read as
  // 0x6261.
  EXPECT_EQ(memory.read<std::uint16_t>({0x1230, 0x0045}, "x"), 'a' | 'b' << 8);
}

TEST(GuestMemory, AnAccessPastItsSegmentOrPastTheMegabyteFaults) {
  GuestMemory memory;
  struct Case {
    FarAddress address;
    std::size_t length;
    const char* fault;
  };
  // The cases sit on both sides of each limit. 2000:FFFE has two bytes left in its segment, so a
  // third faults. FFFF:0000 is linear 0xFFFF0 with 16 bytes left in the megabyte, so the 17th
  // faults although the segment would go on. FFFF:0010 is linear 0x100000, which faults and does
  // not wrap round to 0.
  const Case cases[] = {
      {{0x2000, 0xFFFE}, 2, "no fault"},
      {{0x2000, 0xFFFE}, 3, "general protection fault at 2000:FFFE: record: runs past the end of segment 2000"},
      {{0xF000, 0xFFF0}, 16, "no fault"},
      {{0xFFFF, 0x0000}, 17, "general protection fault at FFFF:0000: record: runs past the end of memory"},
      {{0xFFFF, 0x0010}, 1, "general protection fault at FFFF:0010: record: runs past the end of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} + {}", c.address, c.length));
    EXPECT_EQ(fault_of([&] { memory.bytes(c.address, c.length, Access::kRead, "record"); }), c.fault);
  }
}

TEST(GuestMemory, TheOsBlockIsReadOnlyAndTheVectorTableWritable) {
  GuestMemory memory;
  const std::string refused = "write into memory the operating system keeps for itself";
  // Linear 0x84 is the entry of interrupt vector 0x21, at four bytes a vector.
  EXPECT_EQ(fault_of([&] { memory.write<std::uint32_t>({0x0000, 0x0084}, 0x12345678, "vector"); }), "no fault");
  EXPECT_EQ(fault_of([&] { memory.write<std::uint8_t>({0x0100, 0x0800}, 0x90, "stub"); }),
            "general protection fault at 0100:0800: stub: " + refused);
  // The word covers 0x0FFF and 0x1000. The block starts at 0x1000, so the start address alone does
  // not decide: one refused byte refuses the whole write.
  EXPECT_EQ(fault_of([&] { memory.write<std::uint16_t>({0x00FF, 0x000F}, 0, "edge"); }),
            "general protection fault at 00FF:000F: edge: " + refused)
      << "one byte below the block, one inside";
  EXPECT_EQ(fault_of([&] { memory.write<std::uint8_t>({0x1400, 0x0000}, 1, "arena"); }), "no fault");
  // The same address as the refused write above: the block is closed to writes only.
  EXPECT_EQ(fault_of([&] { memory.read<std::uint8_t>({0x0100, 0x0800}, "stub"); }), "no fault");
  // The server's stack is the program's to write, up to its edges.
  EXPECT_EQ(fault_of([&] { memory.write<std::uint16_t>({0x0300, 0x0000}, 1, "stack bottom"); }), "no fault");
  // The stack covers linear 0x3000 to 0x3FFF, so this word is its last one.
  EXPECT_EQ(fault_of([&] { memory.write<std::uint16_t>({0x0300, 0x0FFE}, 1, "stack top"); }), "no fault");
  // Covers 0x3FFF and 0x4000, the stack's last byte and the first one past it.
  EXPECT_EQ(fault_of([&] { memory.write<std::uint16_t>({0x0300, 0x0FFF}, 1, "past the top"); }),
            "general protection fault at 0300:0FFF: past the top: " + refused);
  EXPECT_EQ(fault_of([&] { memory.write<std::uint16_t>({0x02FF, 0x000F}, 1, "below the bottom"); }),
            "general protection fault at 02FF:000F: below the bottom: " + refused);
  // From 0x3F00 the count runs to the stack's top at 0x4000, where the read-only part begins
  // again.
  EXPECT_EQ(memory.writable_bytes({0x0300, 0x0F00}), 0x100u);
}

TEST(GuestMemory, TextsEndWithTheirNulInsideTheSegmentAndTheMegabyte) {
  GuestMemory memory;
  // Six bytes, so that the NUL is copied too.
  std::memcpy(memory.at(0x20010), "hello", 6);
  EXPECT_EQ(memory.text({0x2001, 0x0000}, "text"), "hello");
  // Fills segment 3000 to its last byte, 0x3FFFF. The search for the NUL has to stop there and not
  // go on into 0x40000.
  std::memset(memory.at(0x30000), 'x', 0x10000);
  EXPECT_EQ(fault_of([&] { memory.text({0x3000, 0x0000}, "path"); }),
            "general protection fault at 3000:0000: path: text without NUL inside segment 3000");
  std::memset(memory.at(0xFFFF0), 'x', 16);
  EXPECT_EQ(fault_of([&] { memory.text({0xFFFF, 0x0000}, "path"); }),
            "general protection fault at FFFF:0000: path: text runs past the end of memory");
}

TEST(GuestMemory, WritableBytesStopAtTheSegmentTheMemoryAndTheOsBlock) {
  GuestMemory memory;
  EXPECT_EQ(memory.writable_bytes({0x2000, 0xFFF0}), 0x10u);
  EXPECT_EQ(memory.writable_bytes({0xFFFF, 0x0000}), 0x10u);
  // 0x0F00 up to the block's start at 0x1000 leaves 0x100 bytes. An address inside the block or
  // past the megabyte gives 0 and does not fault.
  EXPECT_EQ(memory.writable_bytes({0x0000, 0x0F00}), 0x100u);
  EXPECT_EQ(memory.writable_bytes({0x0100, 0x0000}), 0u);
  EXPECT_EQ(memory.writable_bytes({0xFFFF, 0x0010}), 0u);
}

TEST(GuestMemory, TheRecordIsLentWritableAndTheTextsReadOnlyUntilGivenBack) {
  GuestMemory memory;
  // 67 bytes is the size of the request record that a CGI function is given.
  char record[67] = "record";
  char text[] = "text";
  const FarAddress lent_text = memory.lend(text, sizeof text, Access::kRead, "text");
  const FarAddress lent_record = memory.lend(record, sizeof record, Access::kWrite, "record");
  EXPECT_TRUE(guest::in_os_block(guest::linear(lent_text)));
  EXPECT_TRUE(guest::in_os_block(guest::linear(lent_record)));
  EXPECT_EQ(memory.text(lent_text, "text"), "text");
  EXPECT_EQ(memory.writable_bytes(lent_record), sizeof record);
  EXPECT_EQ(memory.writable_bytes(lent_text), 0u);
  // Offset 66 is the record's last byte: a length of 1 still fits, a length of 2 passes the end.
  EXPECT_TRUE(memory.lent_writable(guest::linear(lent_record) + 66, 1));
  EXPECT_FALSE(memory.lent_writable(guest::linear(lent_record) + 66, 2));
  EXPECT_EQ(fault_of([&] { memory.write<char>(lent_text, 'T', "text"); }),
            fmt::format("general protection fault at {}: text: write into memory the operating system keeps for itself",
                        lent_text));
  // This changes the guest's bytes. The host's array is checked only after give_back, which
  // carries them over.
  memory.write<char>(lent_record, 'R', "record");
  memory.give_back(lent_record);
  EXPECT_EQ(std::string(record), "Record") << "what the program wrote comes back";
  EXPECT_FALSE(memory.lent_writable(guest::linear(lent_record), 1));
  memory.give_back(lent_text);
}

// As one client's query would stay for the next client's function to read past
// its own shorter one.
TEST(GuestMemory, WhatWasLentIsClearedWhenGivenBack) {
  GuestMemory memory;
  char first[] = "a=first-clients-secret";
  char record[8] = "record";
  const FarAddress text = memory.lend(first, sizeof first, Access::kRead, "text");
  const FarAddress lent_record = memory.lend(record, sizeof record, Access::kWrite, "record");
  memory.give_back(lent_record);
  memory.give_back(text);
  char second[] = "b=2";
  // Getting the same address again puts the four bytes of the second text over the first 4 of the
  // 23 that the first one used.
  EXPECT_EQ(memory.lend(second, sizeof second, Access::kRead, "text"), text);
  // Compares all 23 bytes, so a remainder of the first text behind the new NUL would show.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.at(guest::linear(text))), sizeof first),
            std::string("b=2", 4) + std::string(sizeof first - 4, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.at(guest::linear(lent_record))), sizeof record),
            std::string(sizeof record, '\0'));
}

TEST(GuestMemory, LendsAreGivenBackLastFirstAndRunOutOfRoom) {
  GuestMemory memory;
  // Two halves of the text area.
  static char big[(guest::kOsShown - guest::kOsTexts) / 2];
  const FarAddress first = memory.lend(big, sizeof big, Access::kRead, "first");
  const FarAddress second = memory.lend(big, sizeof big, Access::kRead, "second");
  // The second lend starts right where the first ends, so the two halves leave no byte for a
  // third.
  EXPECT_EQ(guest::linear(second) - guest::linear(first), sizeof big);
  EXPECT_THROW(memory.lend(big, 1, Access::kRead, "third"), std::runtime_error) << "the text area is full";
  // Refused because the second lend is still out. The refusal changes nothing: both go back in the
  // right order afterwards.
  EXPECT_THROW(memory.give_back(first), std::logic_error);
  memory.give_back(second);
  memory.give_back(first);
  EXPECT_EQ(memory.lend(big, 1, Access::kRead, "again"), first);
}

TEST(GuestMemory, AShownObjectKeepsItsAddressAndShowsItsContentAtEachCall) {
  GuestMemory memory;
  char setting[8] = "web";
  const FarAddress shown = memory.show(setting, sizeof setting, "setting");
  EXPECT_EQ(memory.text(shown, "setting"), "web");
  // The host's object changes after it was shown. The next show has to bring the new content to
  // the same address, so that an address a program has kept stays good.
  std::strcpy(setting, "pages");
  EXPECT_EQ(memory.show(setting, sizeof setting, "setting"), shown);
  EXPECT_EQ(memory.text(shown, "setting"), "pages");
  EXPECT_EQ(memory.writable_bytes(shown), 0u);
}

}  // namespace
}  // namespace qx9
