/*
 * Runs the CGI form item calls inside a simulated program and checks how they split, decode, cut
 * and refuse argument text. The walking tests share one loop that reads the item at a position,
 * then asks for the next position until there is none. The others call the service with buffers
 * that are offset, read-only or null, and look at the memory or the diagnostics afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cgi/CGIAPI.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

class FormItemTest : public testing::SimulatedController {
 protected:
  // Walks the argument text as the form handlers do, with heap buffers of the
  // given sizes; returns the items read.
  Items walk(const std::string& text, std::size_t name_bytes = 50, std::size_t value_bytes = 250) {
    Items items;
    within_program([&] {
      static char argument[512];
      // No length is checked here, so a test's text may have at most 511 characters before its
      // terminator.
      std::strcpy(argument, text.c_str());
      auto name = far_cast<char>(farmalloc(name_bytes));
      auto value = far_cast<char>(farmalloc(value_bytes));
      auto formitem = far_cast<FormItem>(farmalloc(sizeof(FormItem)));
      formitem->NamePtr = name;
      formitem->ValuePtr = value;
      FarPtr<const char> position = MK_FP(argument);
      int result = 0;
      do {
        // This call reads the item at the position without moving it; only the next call advances.
        // With "a=1&b=2" the first round reads a and 1, and the second starts at b.
        CGI_GetFormItem(position, formitem);
        items.emplace_back(name.c_str(), value.c_str());
        result = CGI_GetNextItem(position, &position);
        // The two signs of the end must agree in every round: a nonzero result comes with a null
        // position, and a zero result with a position that can be read.
        EXPECT_EQ(result != 0, position.is_null());
      } while (result == 0);
      farfree(formitem);
      farfree(value);
      farfree(name);
    });
    return items;
  }
};

TEST_F(FormItemTest, WalksEveryItemUpToTheLast) {
  EXPECT_EQ(walk("Value=12&Format=Hex&IO=2"), (Items{{"Value", "12"}, {"Format", "Hex"}, {"IO", "2"}}));
  EXPECT_EQ(walk("Value=12"), (Items{{"Value", "12"}})) << "one item: the loop runs once";
  EXPECT_EQ(walk("a=&b=2"), (Items{{"a", ""}, {"b", "2"}}));
  EXPECT_EQ(walk("Confirm&x=1"), (Items{{"Confirm", ""}, {"x", "1"}})) << "an item without '='";
  EXPECT_EQ(walk("a=1&"), (Items{{"a", "1"}})) << "a trailing '&' starts no item";
  EXPECT_EQ(walk("a=x=y"), (Items{{"a", "x=y"}}));
}

TEST_F(FormItemTest, DecodesTheBrowsersEncoding) {
  EXPECT_EQ(walk("na%6De=h%C3%A9llo+w%21&%26=%3D"), (Items{{"name", "h\xC3\xA9llo w!"}, {"&", "="}}));
  // An escape needs two hex digits after the percent sign. In "%%41" the first sign is followed by
  // "%4" and stays, then "%41" becomes A, which gives "%A".
  EXPECT_EQ(walk("x=%G1%4&y=100%&z=%%41"), (Items{{"x", "%G1%4"}, {"y", "100%"}, {"z", "%A"}}))
      << "a malformed escape stays as it is";
}

TEST_F(FormItemTest, CopyStopsAtTheBuffersEnd) {
  // One byte of each buffer goes to the terminator, so 5 bytes hold "abcd" and 4 bytes hold "123".
  EXPECT_EQ(walk("abcdefgh=123456", 5, 4), (Items{{"abcd", "123"}}));
  EXPECT_EQ(walk("abcd=123", 5, 4), (Items{{"abcd", "123"}})) << "exactly filling both buffers";
  // The limit counts decoded bytes: the value is 12 characters as sent, yet two whole letters and
  // the terminator fit into 3 bytes.
  EXPECT_EQ(walk("a=%41%42%43%44", 2, 3), (Items{{"a", "AB"}})) << "cut after decoding";
}

TEST_F(FormItemTest, CopyEndsAtTheBlocksEndAndLeavesWhatStandsBefore) {
  within_program([] {
    auto name = far_cast<char>(farmalloc(8));
    auto value = far_cast<char>(farmalloc(3));
    // The fill shows afterwards which bytes were written: the two before the name pointer must
    // still be '#'.
    std::memset(name.host(8), '#', 8);
    static FormItem item;
    // The call is given no size, so the room is what the block has left: five letters and a
    // terminator.
    item.NamePtr = name + 2;  // 6 bytes to the block's end
    item.ValuePtr = value;
    CGI_GetFormItem(MK_FP("abcdefghij=12345"), MK_FP(item));
    EXPECT_EQ(std::string(name.host(8), 8), std::string("##abcde\0", 8));
    EXPECT_EQ(std::string(value.host(3), 3), std::string("12\0", 3));
    farfree(value);
    farfree(name);
  });
}

TEST_F(FormItemTest, ReadOnlyBuffersAreRefusedNotWritten) {
  static const char kLiteral[] = "untouched";
  within_program([] {
    static FormItem item;
    static char value[8];
    // The cast drops const only from the type; the segment behind the address stays read-only, and
    // that is what the service checks.
    item.NamePtr = far_cast<char>(MK_FP(kLiteral));
    item.ValuePtr = MK_FP(value);
    REGS regs{};
    SREGS segregs{};
    // The interrupt is raised directly so that the result in DX can be read. BX:SI carries the
    // address of the text and ES:DI that of the item.
    regs.h.ah = CGI_GET_FORM_ITEM;
    regs.x.bx = FP_SEG(MK_FP("a=1"));
    regs.x.si = FP_OFF(MK_FP("a=1"));
    segregs.es = FP_SEG(MK_FP(item));
    regs.x.di = FP_OFF(MK_FP(item));
    int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
    EXPECT_EQ(regs.x.dx, CGI_ERROR);
  });
  EXPECT_STREQ(kLiteral, "untouched");
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0],
            fmt::format("qx9: probe: CGI service function 7 refused: the form item's name buffer at {:04X}:0000 "
                        "cannot be written",
                        StaticSegments::selector_of(kLiteral, sizeof kLiteral, false, "static array")));
}

TEST_F(FormItemTest, BadAddressesAreRefusedNotFollowed) {
  within_program([] {
    static FormItem item{};
    CGI_GetFormItem(MK_FP("a=1"), MK_FP(item));  // null buffers
    // Starts as a real address, so that finding it null afterwards proves the refused call cleared
    // it.
    FarPtr<const char> next = MK_FP("x");
    EXPECT_NE(CGI_GetNextItem(FarPtr<const char>(0x0EEE, 0), &next), 0);
    EXPECT_TRUE(next.is_null());
  });
  // One line for each of the two refused calls.
  EXPECT_EQ(diagnostics().size(), 2u);
}

}  // namespace
}  // namespace qx9
