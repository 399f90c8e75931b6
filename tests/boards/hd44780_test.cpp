/*
 * Checks the LCD module through its instruction and data ports on a real bus, with bus time
 * deciding when it is busy. A write or a data read starts a busy time, during which further writes
 * and data reads are lost and counted as violations, while status reads still work. Tests usually
 * call init() and then send() or put(), which wait until the module is ready; the raw command()
 * and data() are for tests of the busy time itself. Results are read from the module's accessors,
 * which take no bus time.
 */
#include "qx9/boards/hd44780.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/captured_diagnostics.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {
namespace {

using Lcd = Hd44780;

const std::string kBlankLine(Lcd::kVisibleColumns, ' ');

// Parameterised cases are named by their name field, in test names and in failures.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}
constexpr auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

// Drives the module through a real bus, as the programs' driver does.
class Hd44780Test : public ::testing::Test {
 protected:
  void SetUp() override { lcd.attach(bus); }

  // Returns without waiting, so whatever follows may meet a busy module; send() is the form that
  // waits.
  void command(std::uint8_t instruction) { bus.out8(Lcd::kInstructionPort, instruction); }
  void data(std::uint8_t value) { bus.out8(Lcd::kDataPort, value); }
  std::uint8_t status() { return bus.in8(Lcd::kInstructionPort); }

  // Polls the busy flag; returns the bus time of the first read that saw it clear.
  BusTime wait_ready() {
    // More polls than the longest busy time of 1520 microseconds needs, at one microsecond each,
    // so a flag that sticks fails the test instead of hanging it.
    for (int polls = 0; polls < 4000; ++polls) {
      // Taken before the read, because the read itself moves the bus time on.
      const BusTime at = bus.now();
      if (!(status() & Lcd::kBusyFlag)) return at;
    }
    ADD_FAILURE() << "busy flag never cleared";
    return bus.now();
  }
  void send(std::uint8_t instruction) {
    command(instruction);
    wait_ready();
  }
  // Waits after each character: sent back to back, all but the first would be lost.
  void put(std::string_view text) {
    for (char c : text) {
      data(static_cast<std::uint8_t>(c));
      wait_ready();
    }
  }
  // Two lines, display on without cursor, increment without shift, then clear. These four count in
  // instruction_count().
  void init() {
    for (std::uint8_t instruction : std::initializer_list<std::uint8_t>{0x38, 0x0C, 0x06, 0x01}) send(instruction);
  }

  testing::Said said;
  PortBus bus{said.diagnostics};
  Lcd lcd;
};

TEST_F(Hd44780Test, PowerOnStateIsTheInternalReset) {
  EXPECT_EQ(status(), 0x00);  // ready at once: the reset ended before the program started
  EXPECT_FALSE(lcd.display_on());
  EXPECT_FALSE(lcd.cursor_on());
  EXPECT_FALSE(lcd.blink_on());
  EXPECT_EQ(lcd.function_set(), Lcd::kDataLength8);
  EXPECT_FALSE(lcd.addressing_cgram());
  const auto ddram = lcd.ddram();
  EXPECT_TRUE(std::all_of(ddram.begin(), ddram.end(), [](std::uint8_t c) { return c == Lcd::kBlank; }));
  EXPECT_EQ(lcd.visible_lines()[0], kBlankLine);
  put("A");  // entry mode increment, no shift
  EXPECT_EQ(lcd.ddram()[0], 'A');
  EXPECT_EQ(lcd.address_counter(), 1);
  // Data writes do not count as instructions.
  EXPECT_EQ(lcd.instruction_count(), 0u);
}

// The busy time is counted in microseconds from the bus time at which the write began.
struct BusyCase {
  const char* name;
  std::uint16_t port;
  std::uint8_t value;
  BusTime busy;
};

class Hd44780BusyTest : public Hd44780Test, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(Hd44780BusyTest, ReadyExactlyWhenTheWriteHasRun) {
  // Starts well away from time 0, so that a busy time measured from zero instead of from the write
  // would show.
  bus.advance(1000);
  const BusTime written = bus.now();
  bus.out8(GetParam().port, GetParam().value);
  // Polling every microsecond also shows that status reads do not cut the busy time short.
  EXPECT_EQ(wait_ready(), written + GetParam().busy);
  EXPECT_EQ(lcd.protocol_violations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EachWrite, Hd44780BusyTest,
    ::testing::Values(BusyCase{"ClearDisplay", Lcd::kInstructionPort, 0x01, 1520},
                      BusyCase{"ReturnHome", Lcd::kInstructionPort, 0x02, 1520},
                      BusyCase{"EntryModeSet", Lcd::kInstructionPort, 0x06, 37},
                      BusyCase{"DisplayControl", Lcd::kInstructionPort, 0x0C, 37},
                      BusyCase{"CursorShift", Lcd::kInstructionPort, 0x14, 37},
                      BusyCase{"FunctionSet", Lcd::kInstructionPort, 0x38, 37},
                      BusyCase{"SetCgramAddress", Lcd::kInstructionPort, 0x48, 37},
                      BusyCase{"SetDdramAddress", Lcd::kInstructionPort, 0xC5, 37},
                      BusyCase{"DataWrite", Lcd::kDataPort, 'Z', 41}),
    kCaseName);

// The same edges seen from the write side, without a status read in between: a
// write one microsecond before the end of the busy time is lost, one at the end is
// taken.
TEST_P(Hd44780BusyTest, WriteIsTakenExactlyWhenTheBusyTimeEnds) {
  bus.advance(1000);
  const BusTime written = bus.now();
  bus.out8(GetParam().port, GetParam().value);
  // The write already took one microsecond, hence the subtraction of now(). For a busy time of 37
  // this advances 35, so the first command falls at 36 and, having taken a microsecond itself,
  // puts the second exactly at 37.
  bus.advance(written + GetParam().busy - 1 - bus.now());
  command(0xC5);  // lost
  command(0xC7);  // at the end of the busy time
  // 0x47 comes from the second command alone. The lost one must also not extend the busy time, or
  // the second would be lost too.
  EXPECT_EQ(lcd.address_counter(), 0x47);
  EXPECT_EQ(lcd.protocol_violations(), 1u);
}

TEST_F(Hd44780Test, WriteWhileBusyIsLostAndCounted) {
  init();
  const BusTime written = bus.now();
  data('A');
  bus.advance(written + Lcd::kDataTime - 1 - bus.now());
  data('B');  // one microsecond early
  data('C');  // at the end of the busy time
  const auto ddram = lcd.ddram();
  EXPECT_EQ(ddram[0], 'A');
  // 'C' stands directly after 'A', so the lost 'B' did not move the address counter.
  EXPECT_EQ(ddram[1], 'C');
  EXPECT_EQ(ddram[2], Lcd::kBlank);
  EXPECT_EQ(lcd.protocol_violations(), 1u);

  wait_ready();
  command(0x01);
  command(0x08);  // display off, lost behind the clear
  EXPECT_TRUE(lcd.display_on());
  EXPECT_EQ(lcd.protocol_violations(), 2u);
  // Four from init() and the clear: the lost instruction is not counted, nor are the data writes.
  EXPECT_EQ(lcd.instruction_count(), 5u);
  EXPECT_EQ(said.lines(), std::vector<std::string>{"qx9: LCD: write to port 0x103 while busy: lost (later ones are "
                                                  "only counted)"})
      << "only the first is reported";
}

TEST_F(Hd44780Test, StatusIsBusyFlagAndAddressCounter) {
  init();
  send(0xC5);
  EXPECT_EQ(status(), 0x45);
  data('x');
  EXPECT_EQ(status(), Lcd::kBusyFlag | 0x46);
  wait_ready();
  command(0x01);  // written and read back at once, as the port poke tool does
  // The counter already reads 0 while the clear is still running.
  EXPECT_EQ(status(), Lcd::kBusyFlag | 0x00);
}

// In two-line mode DDRAM addresses 0x00 to 0x27 are cells 0 to 39 and 0x40 to 0x67 are cells 40 to
// 79, so an address and its index in ddram() differ on the second line: 0x67 is cell 79.
struct WrapCase {
  const char* name;
  std::uint8_t entry_mode;
  std::uint8_t address_command;
  bool cgram;
  std::size_t first_cell;  // index into ddram() or cgram()
  std::uint8_t next_address;
  std::size_t next_cell;
};

class Hd44780WrapTest : public Hd44780Test, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(Hd44780WrapTest, AddressCounterWrapsAtTheLineEnds) {
  const WrapCase& c = GetParam();
  init();
  send(c.entry_mode);
  send(c.address_command);
  put("1");
  // put() has waited, so the busy flag is clear and the status is the bare address. The second
  // character then shows that the wrapped address is really used.
  EXPECT_EQ(status(), c.next_address);
  put("2");
  const auto cgram = lcd.cgram();
  const auto ddram = lcd.ddram();
  const std::uint8_t* ram = c.cgram ? cgram.data() : ddram.data();
  EXPECT_EQ(ram[c.first_cell], '1');
  EXPECT_EQ(ram[c.next_cell], '2');
}

INSTANTIATE_TEST_SUITE_P(
    BothWaysBothRams, Hd44780WrapTest,
    ::testing::Values(WrapCase{"Line0EndToLine1", 0x06, 0x80 | 0x27, false, 39, 0x40, 40},
                      WrapCase{"Line1EndToLine0", 0x06, 0x80 | 0x67, false, 79, 0x00, 0},
                      WrapCase{"Line1StartBackToLine0", 0x04, 0x80 | 0x40, false, 40, 0x27, 39},
                      WrapCase{"Line0StartBackToLine1", 0x04, 0x80 | 0x00, false, 0, 0x67, 79},
                      WrapCase{"CgramEndToStart", 0x06, 0x40 | 0x3F, true, 63, 0x00, 0},
                      WrapCase{"CgramStartBackToEnd", 0x04, 0x40 | 0x00, true, 0, 0x3F, 63}),
    kCaseName);

struct EntryShiftCase {
  const char* name;
  std::uint8_t entry_mode;
  std::uint8_t address_command;
  std::string line0;
};

class Hd44780EntryShiftTest : public Hd44780Test, public ::testing::WithParamInterface<EntryShiftCase> {};

// Typing from column 16 with a left shift each time ends with the window starting at column 3, so
// columns 16 to 18 show at places 13 to 15. Going back from column 39, A, B and C land in 39, 38
// and 37 and the window starts at 37, which reads CBA.
TEST_P(Hd44780EntryShiftTest, DisplayShiftsOnEachDataWrite) {
  init();
  send(GetParam().entry_mode);
  send(GetParam().address_command);
  put("ABC");
  EXPECT_EQ(lcd.visible_lines()[0], GetParam().line0);
}

INSTANTIATE_TEST_SUITE_P(
    BothDirections, Hd44780EntryShiftTest,
    // Typing into the column just off either edge: the text stays at that edge.
    ::testing::Values(EntryShiftCase{"IncrementShiftsLeft", 0x07, 0x80 | 16, "             ABC"},
                      EntryShiftCase{"DecrementShiftsRight", 0x05, 0x80 | 39, "CBA             "}),
    kCaseName);

struct ShiftCase {
  const char* name;
  std::uint8_t start;
  std::uint8_t instruction;
  std::uint8_t address;
  std::string line0, line1;
};

class Hd44780ShiftTest : public Hd44780Test, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Hd44780ShiftTest, CursorOrDisplayMovesOnePlace) {
  const ShiftCase& c = GetParam();
  init();
  put("0123456789ABCDEF");
  // Column 39 of each line gets its own mark, so a shift to the right, which brings that column in
  // at the left edge, can be told from one that brings in a blank.
  send(0x80 | 0x27);
  put("Z");
  send(0xC0);
  put("ghijklmnopqrstuv");
  send(0x80 | 0x67);
  put("z");
  send(c.start);
  send(c.instruction);
  // A cursor move changes only the counter, as from 5 to 4 or 6; a display shift moves both lines
  // and leaves the counter at 5.
  EXPECT_EQ(lcd.address_counter(), c.address);
  EXPECT_EQ(lcd.visible_lines()[0], c.line0);
  EXPECT_EQ(lcd.visible_lines()[1], c.line1);
}

INSTANTIATE_TEST_SUITE_P(
    EachDirection, Hd44780ShiftTest,
    ::testing::Values(
        ShiftCase{"CursorLeft", 0x85, 0x10, 0x04, "0123456789ABCDEF", "ghijklmnopqrstuv"},
        ShiftCase{"CursorRight", 0x85, 0x14, 0x06, "0123456789ABCDEF", "ghijklmnopqrstuv"},
        ShiftCase{"CursorLeftWraps", 0x80, 0x10, 0x67, "0123456789ABCDEF", "ghijklmnopqrstuv"},
        ShiftCase{"DisplayLeft", 0x85, 0x18, 0x05, "123456789ABCDEF ", "hijklmnopqrstuv "},
        ShiftCase{"DisplayRightWraps", 0x85, 0x1C, 0x05, "Z0123456789ABCDE", "zghijklmnopqrstu"}),
    kCaseName);

TEST_F(Hd44780Test, ReturnHomeKeepsTextAndUndoesShift) {
  init();
  put("AB");
  // Two shifts to the left push both letters off the glass. They stay in DDRAM, which is why the
  // home instruction can bring them back.
  send(0x18);
  send(0x18);
  ASSERT_EQ(lcd.visible_lines()[0], kBlankLine);
  send(0x02);
  EXPECT_EQ(lcd.visible_lines()[0], "AB              ");
  EXPECT_EQ(lcd.address_counter(), 0);
}

TEST_F(Hd44780Test, ClearBlanksHomesAndSetsIncrement) {
  init();
  send(0xC3);
  put("text");
  // Shift, address and direction are all moved off their defaults, so the clear has each of them
  // to restore. Were decrement still set, 'O' would go to address 0 and 'K' would wrap to 0x67.
  send(0x1C);
  send(0x04);  // decrement
  send(0x01);
  const auto ddram = lcd.ddram();
  EXPECT_TRUE(std::all_of(ddram.begin(), ddram.end(), [](std::uint8_t c) { return c == Lcd::kBlank; }));
  put("OK");
  EXPECT_EQ(lcd.address_counter(), 2);
  EXPECT_EQ(lcd.visible_lines()[0], "OK              ");
}

TEST_F(Hd44780Test, DisplayControlSwitchesDisplayCursorAndBlink) {
  init();
  put("HI");
  // Runs through the combinations of the three low bits, so each switch is shown not to depend on
  // the others.
  for (std::uint8_t bits = 0; bits < 8; ++bits) {
    SCOPED_TRACE(::testing::Message() << "display control bits " << int{bits});
    send(Lcd::kDisplayControl | bits);
    EXPECT_EQ(lcd.display_on(), (bits & Lcd::kDisplayOn) != 0);
    EXPECT_EQ(lcd.cursor_on(), (bits & Lcd::kCursorOn) != 0);
    EXPECT_EQ(lcd.blink_on(), (bits & Lcd::kBlinkOn) != 0);
    // Dark, the glass shows nothing, but DDRAM keeps its text.
    EXPECT_EQ(lcd.visible_lines()[0], bits & Lcd::kDisplayOn ? "HI              " : kBlankLine);
    EXPECT_EQ(lcd.ddram()[1], 'I');
  }
}

TEST_F(Hd44780Test, FunctionSetSelectsTheLinesAndRecordsTheRest) {
  for (std::uint8_t instruction : std::initializer_list<std::uint8_t>{0x30, 0x0C, 0x06, 0x01}) send(instruction);  // one line
  put("top");
  send(0xC0);
  put("bottom");
  EXPECT_EQ(lcd.visible_lines()[0], "top             ");
  EXPECT_EQ(lcd.visible_lines()[1], kBlankLine);
  // The text was stored at 0x40 while one line was selected; switching to two lines shows it
  // without writing it again.
  send(0x38);
  EXPECT_EQ(lcd.function_set(), Lcd::kDataLength8 | Lcd::kTwoLines);
  EXPECT_EQ(lcd.visible_lines()[1], "bottom          ");
  EXPECT_TRUE(said.lines().empty());
  // This clears the data length bit. The mode is recorded and reported once, but the byte that
  // follows is not split into halves.
  send(0x2C);
  EXPECT_EQ(lcd.function_set(), Lcd::kTwoLines | Lcd::kFont5x10);
  EXPECT_EQ(said.lines(), std::vector<std::string>{
                              "qx9: LCD: 4-bit interface selected; not modelled, bytes are still taken whole"});
}

TEST_F(Hd44780Test, CgramWritesFillTheCharacterWithoutShifting) {
  init();
  put("abc");
  send(0x07);                           // increment and shift: must not apply to CGRAM
  send(Lcd::kSetCgramAddress | 8);      // character 1, row 0
  // Seven rows without a zero byte: built from a literal, the string would end at the first zero.
  const std::string glyph = "\x1F\x11\x11\x11\x11\x11\x1F";
  put(glyph);
  EXPECT_TRUE(lcd.addressing_cgram());
  // Starting at 8, seven writes leave the counter at 15.
  EXPECT_EQ(status(), 15);
  const auto cgram = lcd.cgram();
  for (std::size_t i = 0; i < cgram.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "CGRAM byte " << i);
    // Only bytes 8 to 14 may be set, so the writes neither ran over nor touched a neighbouring
    // character.
    EXPECT_EQ(cgram[i], i >= 8 && i < 15 ? glyph[i - 8] : 0);
  }
  EXPECT_EQ(lcd.visible_lines()[0], "abc             ");
  // Address 3 is the first cell after "abc". The byte written there is a character code, and it
  // goes to DDRAM because this instruction ended CGRAM addressing.
  send(0x83);  // back to DDRAM
  put("\x01");
  EXPECT_FALSE(lcd.addressing_cgram());
  EXPECT_EQ(lcd.ddram()[3], 0x01);
}

TEST_F(Hd44780Test, DataReadGivesRamAndMovesTheCounter) {
  init();
  send(0xC0);
  put("AB");
  send(0xC0);
  EXPECT_EQ(bus.in8(Lcd::kDataPort), 'A');
  EXPECT_EQ(status(), Lcd::kBusyFlag | 0x41);
  // The lost read must not move the counter either: the next good read still gives 'B' from 0x41
  // and leaves 0x42.
  EXPECT_EQ(bus.in8(Lcd::kDataPort), PortBus::kOpenBus);  // read while busy: lost
  EXPECT_EQ(lcd.protocol_violations(), 1u);
  wait_ready();
  EXPECT_EQ(bus.in8(Lcd::kDataPort), 'B');
  EXPECT_EQ(lcd.address_counter(), 0x42);
}

TEST_F(Hd44780Test, AddressBetweenTheLinesIsIgnored) {
  init();
  send(0x85);
  send(0x80 | 0x28);
  EXPECT_EQ(lcd.address_counter(), 0x05);
  EXPECT_EQ(said.lines(),
            std::vector<std::string>{"qx9: LCD: DDRAM address 0x28 lies outside the two-line map: ignored"});
}

TEST_F(Hd44780Test, DriverSequenceShowsBothLines) {
  init();
  send(0x85);
  put("ZENTA");
  send(0xC2);
  put("(c) Journal");
  EXPECT_EQ(lcd.visible_lines()[0], "     ZENTA      ");
  EXPECT_EQ(lcd.visible_lines()[1], "  (c) Journal   ");
  EXPECT_FALSE(lcd.cursor_on());
  EXPECT_EQ(lcd.protocol_violations(), 0u);
  // Four from init() and two address settings.
  EXPECT_EQ(lcd.instruction_count(), 6u);
}

}  // namespace
}  // namespace qx9
