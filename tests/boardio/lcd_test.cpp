// The LCD driver against a port space of its own: its port I/O lands on a bus
// that carries either a scripted status register, for status bytes the module
// never gives (0x7F, 0xFF, a module that never gets ready), or the HD44780 model.
#include "boardio/lcd.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx9/boards/hd44780.h"
#include "qx9/machine/port_bus.h"
#include "qx9/runtime/dos.h"
#include "tests/support/captured_diagnostics.h"

namespace {

// The bus that the two port functions below use. Each fixture sets it in SetUp and clears it in
// TearDown, so the driver may be called only in between; outside that they would go through a null
// pointer.
qx9::PortBus* ports = nullptr;

}  // namespace

std::uint8_t inportb(std::uint16_t port) { return ports->in8(port); }
void outportb(std::uint16_t port, std::uint8_t value) { ports->out8(port, value); }

namespace qx9 {
namespace {

constexpr std::uint16_t kCommand = 0x102;
constexpr std::uint16_t kData = 0x103;

// Status reads answer the script in turn, then `rest`; writes are only logged.
class ScriptedLcd : public PortDevice {
 public:
  std::uint8_t read(std::uint16_t, BusTime) override {
    ++reads;
    return next < script.size() ? script[next++] : rest;
  }
  void write(std::uint16_t, std::uint8_t, BusTime) override { ++writes; }

  std::vector<std::uint8_t> script;
  std::uint8_t rest = 0x00;
  // Index of the next scripted byte. Assigning a new script does not reset it, so a test that
  // loads a second one sets it back to 0.
  std::size_t next = 0;
  unsigned long reads = 0, writes = 0;
};

// A logged access without its time, so that an expected list need not know the bus clock.
struct Access {
  PortAccessKind kind;
  std::uint16_t port;
  std::uint16_t value;
  bool operator==(const Access&) const = default;
};

void PrintTo(const Access& a, std::ostream* out) {
  *out << (a.kind == PortAccessKind::kOut8 ? "out " : "in ") << std::hex << a.port << "=" << a.value;
}

Access out(std::uint16_t port, std::uint8_t value) { return {PortAccessKind::kOut8, port, value}; }
Access in(std::uint8_t status) { return {PortAccessKind::kIn8, kCommand, status}; }

// What a driver that waits once after each byte on a ready module does.
std::vector<Access> positioned_write(std::uint8_t command, const std::string& text) {
  std::vector<Access> accesses{out(kCommand, command), in(0x00)};
  for (char c : text) {
    accesses.push_back(out(kData, static_cast<std::uint8_t>(c)));
    accesses.push_back(in(0x00));
  }
  return accesses;
}

class LcdDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.attach(kCommand, kData, lcd);
    tap.attach(bus);
    ports = &bus;
  }
  void TearDown() override { ports = nullptr; }

  std::vector<Access> accesses() {
    std::vector<Access> seen;
    for (const PortAccess& a : tap.accesses()) seen.push_back({a.kind, a.port, a.value});
    return seen;
  }

  // Declared before bus, which is built from its diagnostics; members are initialised in this
  // order.
  testing::Said said;
  PortBus bus{said.diagnostics};
  MachineTap tap;
  ScriptedLcd lcd;
};

TEST_F(LcdDriverTest, InitWritesFourCommandsEachFollowedByOneWait) {
  lcd_init();
  // 0x38 selects the 8-bit interface and two lines, 0x0C turns the display on without a cursor,
  // 0x06 makes the address count up and 0x01 clears the display.
  const std::vector<Access> want{out(kCommand, 0x38), in(0x00), out(kCommand, 0x0C), in(0x00),
                                 out(kCommand, 0x06), in(0x00), out(kCommand, 0x01), in(0x00)};
  EXPECT_EQ(accesses(), want);
}

struct WriteCase {
  std::uint8_t x, y;
  std::string text;
  std::uint8_t command;
};

TEST_F(LcdDriverTest, WriteSendsTheAddressCommandThenEveryCharacter) {
  const std::string longer = "a text that runs past the end of the line";
  const WriteCase cases[] = {
      {0, 0, "", 0x80},        {1, 1, "ZENTA2", 0xC1}, {0, 1, "x", 0xC0},      {5, 0, "ZENTA", 0x85},
      {2, 1, "notice", 0xC2},  {31, 1, "e", 0xDF},     {32, 0, "wraps", 0x80}, {40, 0, "col 8", 0x88},
      {40, 1, "col 8", 0xC8},  {3, 2, "line 0", 0x83}, {3, 3, "line 1", 0xC3}, {255, 255, "", 0xDF},
      {10, 0, longer, 0x8A},   {0, 1, "<B>&amp;</B>", 0xC0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "column " << int{c.x} << " line " << int{c.y} << " \"" << c.text << "\"");
    tap.forget_accesses();
    lcd_write(c.x, c.y, c.text.c_str());
    EXPECT_EQ(accesses(), positioned_write(c.command, c.text));
  }
}

TEST_F(LcdDriverTest, OnlyBit7OfTheStatusMeansBusy) {
  lcd.script = {0x7F};
  lcd_wait();
  EXPECT_EQ(accesses(), (std::vector<Access>{in(0x7F)}));

  tap.forget_accesses();
  // Two reads answer the command, three follow 'A' and three follow 'B'. 0xC0 is busy because bit
  // 7 is set; 0x7F and 0x01 are ready whatever their other bits say.
  lcd.script = {0x80, 0x00, 0xFF, 0xFF, 0x7F, 0x80, 0xC0, 0x01};
  lcd.next = 0;
  lcd_write(0, 0, "AB");
  const std::vector<Access> want{out(kCommand, 0x80), in(0x80), in(0x00), out(kData, 'A'), in(0xFF),
                                 in(0xFF),            in(0x7F), out(kData, 'B'), in(0x80), in(0xC0), in(0x01)};
  EXPECT_EQ(accesses(), want);
}

TEST_F(LcdDriverTest, ModuleReadyAtTheLastAllowedPollIsStillWaitedFor) {
  // The busy bytes run out one short of the limit, so the last allowed poll reads rest, 0x00. That
  // makes kMaxBusyPolls reads for the command and one for each of the two characters.
  lcd.script.assign(kMaxBusyPolls - 1, 0x80);
  lcd_write(0, 1, "OK");
  EXPECT_EQ(lcd.reads, kMaxBusyPolls + 2);
  EXPECT_EQ(lcd.writes, 3u);
}

// A display that never gets ready (or none at all: an unanswered port reads 0xFF).
TEST_F(LcdDriverTest, DeadModuleCostsOneBoundedWaitPerCall) {
  lcd.rest = 0xFF;
  lcd_wait();
  EXPECT_EQ(lcd.reads, kMaxBusyPolls);
  EXPECT_EQ(lcd.writes, 0u);

  lcd.reads = 0;
  lcd_write(0, 0, "Hello");
  EXPECT_EQ(lcd.reads, kMaxBusyPolls);
  EXPECT_EQ(lcd.writes, 1u) << "the characters are not sent to a module that would lose them";

  lcd.reads = lcd.writes = 0;
  // Init gives up after its first command too, instead of spending a full wait on each of the
  // four.
  lcd_init();
  EXPECT_EQ(lcd.reads, kMaxBusyPolls);
  EXPECT_EQ(lcd.writes, 1u);
  // An access moves the bus clock on by one, so a last read stamped now() - 1 shows that nothing
  // used the bus after the final poll.
  EXPECT_EQ(tap.accesses().back(), (PortAccess{bus.now() - 1, kCommand, 0xFF, PortAccessKind::kIn8}));
}

class LcdOnModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lcd.attach(bus);
    tap.attach(bus);
    ports = &bus;
  }
  void TearDown() override { ports = nullptr; }

  // Status reads between one write and the next (or the end of the log).
  std::vector<std::size_t> reads_after_each_write() {
    // Reads before the first write have no count to go to and are left out.
    std::vector<std::size_t> counts;
    for (const PortAccess& a : tap.accesses()) {
      if (a.kind == PortAccessKind::kOut8) {
        counts.push_back(0);
      } else if (!counts.empty()) {
        ++counts.back();
      }
    }
    return counts;
  }

  testing::Said said;
  PortBus bus{said.diagnostics};
  MachineTap tap;
  Hd44780 lcd;
};

TEST_F(LcdOnModuleTest, EachWaitEndsOnTheFirstReadyStatus) {
  lcd_init();
  // Busy for the command's execution time, one read per bus microsecond.
  EXPECT_EQ(reads_after_each_write(), (std::vector<std::size_t>{37, 37, 37, 1520}));
  EXPECT_TRUE(lcd.display_on());
  EXPECT_FALSE(lcd.cursor_on());
  EXPECT_FALSE(lcd.blink_on());
  EXPECT_EQ(lcd.function_set(), Hd44780::kDataLength8 | Hd44780::kTwoLines);

  tap.forget_accesses();
  lcd_write(1, 1, "ZENTA2");
  // One count for the address command, then one for each of the six characters. A wait that read
  // once more after the ready status would show 38 and 42.
  EXPECT_EQ(reads_after_each_write(), (std::vector<std::size_t>{37, 41, 41, 41, 41, 41, 41}));
  EXPECT_EQ(lcd.visible_lines()[0], std::string(16, ' '));
  EXPECT_EQ(lcd.visible_lines()[1], " ZENTA2         ");
  EXPECT_EQ(lcd.protocol_violations(), 0u);
}

TEST_F(LcdOnModuleTest, TextLongerThanTheLineIsWrittenInFull) {
  lcd_init();
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz!?#*ABCDE";  // 45 characters
  lcd_write(0, 0, text.c_str());
  const auto ddram = lcd.ddram();
  // The module's address counter runs from the end of line 0 into line 1.
  EXPECT_EQ(std::string(ddram.begin(), ddram.begin() + 40), text.substr(0, 40));
  EXPECT_EQ(std::string(ddram.begin() + 40, ddram.begin() + 45), "ABCDE");
  EXPECT_EQ(lcd.address_counter(), 0x45);
  EXPECT_EQ(lcd.protocol_violations(), 0u);
}

}  // namespace
}  // namespace qx9
