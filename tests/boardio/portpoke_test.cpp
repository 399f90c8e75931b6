/*
 * Runs the portpoke program with one argument after another and checks how it turns the text into
 * a byte, writes that byte to the display's instruction port and prints the status it reads back.
 * Each case gives the expected number, byte and status, and the test compares both the console and
 * the log of port accesses with them. A run without an argument must print the usage and leave the
 * ports alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/simulated_controller.h"

int portpoke_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

struct PokeCase {
  const char* name;
  std::vector<std::string> arguments;
  // A signed 16-bit word: the low 16 bits of the converted number. 65535 prints as -1, 32768 as
  // -32768, and 2147483647, whose low word is 0xFFFF, as -1 too. Text that is no number, or one
  // out of range, gives 0.
  int sent;              // as printed after "Sending "
  // The low byte of that word, so 300, which is 0x12C, writes 0x2C, and 256 writes 0x00.
  std::uint8_t written;  // to port 0x102
  // Bit 7 is the busy flag and the other bits are the address counter: 0x6A sets CGRAM address
  // 0x2A, which reads back as 0x80 | 0x2A = 0xAA.
  std::uint8_t status;   // read back: the display's status right after that command
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by it instead of
// dumping the struct.
void PrintTo(const PokeCase& c, std::ostream* out) { *out << c.name; }

// A fresh controller per case, so the display starts ready with address counter 0.
class PortpokeTest : public testing::SimulatedController, public ::testing::WithParamInterface<PokeCase> {};

TEST_P(PortpokeTest, WritesTheConvertedByteAndPrintsTheStatusReadBack) {
  const PokeCase& c = GetParam();
  EXPECT_EQ(run("portpoke", portpoke_main, c.arguments), 0);
  char lines[80];
  // The longest text any int and byte can give here is 49 characters, so 80 leaves room for it and
  // the terminator.
  std::snprintf(lines, sizeof lines, "Test IO\r\nSending %d\r\nInput value = %d\r\n", c.sent, c.status);
  EXPECT_EQ(visible(console()), visible(lines));
  // The first number is the bus time in microseconds. Times 0 and 1 show that nothing came between
  // the two accesses, which matters because a later read could find the display no longer busy.
  const std::vector<PortAccess> want{{0, 0x102, c.written, PortAccessKind::kOut8},
                                     {1, 0x102, c.status, PortAccessKind::kIn8}};
  EXPECT_EQ(controller().boards().tap().accesses(), want) << "a write, then at once a read";
  // Reading the status of a busy display is allowed and must not count as a violation.
  EXPECT_EQ(controller().boards().lcd().protocol_violations(), 0u);
}

// A command makes the display busy (bit 7) at once; 0x00 is no command.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PortpokeTest,
    ::testing::Values(PokeCase{"Decimal", {"65"}, 65, 0x41, 0x81},  // CGRAM address 1
                      PokeCase{"Hexadecimal", {"$41"}, 65, 0x41, 0x81},
                      PokeCase{"HexadecimalLowerCase", {"$6a"}, 106, 0x6A, 0xAA},
                      PokeCase{"AboveAByteKeepsItsLowBits", {"300"}, 300, 0x2C, 0x80},
                      PokeCase{"MinusOne", {"-1"}, -1, 0xFF, 0x80},
                      PokeCase{"LargestWordIsMinusOne", {"65535"}, -1, 0xFF, 0x80},
                      PokeCase{"TwoFiftySix", {"256"}, 256, 0x00, 0x00},
                      PokeCase{"MinusTwoFiftySix", {"-256"}, -256, 0x00, 0x00},
                      PokeCase{"PlusSign", {"+7"}, 7, 0x07, 0x80},
                      PokeCase{"WordWrapsNegative", {"32768"}, -32768, 0x00, 0x00},
                      PokeCase{"NegativeHexadecimal", {"-$41"}, -65, 0xBF, 0x80},
                      PokeCase{"LargestDecimal", {"2147483647"}, -1, 0xFF, 0x80},
                      PokeCase{"SmallestDecimal", {"-2147483648"}, 0, 0x00, 0x00},
                      PokeCase{"EightFsAreMinusOne", {"$FFFFFFFF"}, -1, 0xFF, 0x80},
                      PokeCase{"NineHexDigitsBelowTwoToThe32", {"$000000041"}, 65, 0x41, 0x81},
                      PokeCase{"SecondArgumentIgnored", {"65", "66"}, 65, 0x41, 0x81},
                      PokeCase{"LoneSign", {"+"}, 0, 0x00, 0x00},
                      PokeCase{"LoneDollar", {"$"}, 0, 0x00, 0x00},
                      PokeCase{"SignAndDollar", {"-$"}, 0, 0x00, 0x00},
                      PokeCase{"Letters", {"abc"}, 0, 0x00, 0x00},
                      PokeCase{"TrailingLetter", {"12x"}, 0, 0x00, 0x00},
                      PokeCase{"BadHexDigit", {"$12G"}, 0, 0x00, 0x00},
                      PokeCase{"SignAfterDollar", {"$-1"}, 0, 0x00, 0x00},
                      PokeCase{"TwoSigns", {"--1"}, 0, 0x00, 0x00},
                      PokeCase{"DecimalAboveRange", {"2147483648"}, 0, 0x00, 0x00},
                      PokeCase{"DecimalBelowRange", {"-2147483649"}, 0, 0x00, 0x00},
                      PokeCase{"HexadecimalTooLong", {"$100000000"}, 0, 0x00, 0x00}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class PortpokeUsageTest : public testing::SimulatedController {};

TEST_F(PortpokeUsageTest, WithoutArgumentPrintsUsageAndTouchesNoPort) {
  // A missing argument still ends with exit value 0, so only the console tells the two outcomes
  // apart.
  EXPECT_EQ(run("portpoke", portpoke_main), 0);
  EXPECT_EQ(visible(console()), visible("Test IO\r\nUsage : PORTPOKE <byte>\r\n"));
  EXPECT_TRUE(controller().boards().tap().accesses().empty());
}

}  // namespace
}  // namespace qx9
