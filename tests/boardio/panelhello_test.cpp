/*
 * Runs the panelhello program on the simulated controller and checks it from two sides. One test
 * looks at the outcome: exit value, console and what the display shows. The other turns the port
 * log into a string of commands, characters and waits and compares it with the expected sequence,
 * so a missing or extra wait shows up even when the display looks right.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/simulated_controller.h"

int panelhello_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

class PanelhelloTest : public testing::SimulatedController {
 protected:
  // The port log in words: "[XX]" a command, a character as itself, "w" a busy
  // wait (status reads up to and including the first ready one). A read after the
  // ready one starts the next wait.
  std::string accesses() {
    std::string words;
    bool polling = false;
    for (const PortAccess& a : controller().boards().tap().accesses()) {
      if (a.kind == PortAccessKind::kIn8 && a.port == Hd44780::kInstructionPort) {
        // Busy reads add nothing, so 0x80, 0x80, 0x00 becomes a single "w", while two ready reads
        // in a row become "ww".
        polling = (a.value & Hd44780::kBusyFlag) != 0;
        if (!polling) words += "w";
      } else if (a.kind == PortAccessKind::kOut8 && a.port == Hd44780::kInstructionPort) {
        char command[8];
        std::snprintf(command, sizeof command, "[%02X]", a.value);
        words += command;
      } else if (a.kind == PortAccessKind::kOut8 && a.port == Hd44780::kDataPort) {
        words += static_cast<char>(a.value);
      } else {
        // Keeps an access to some other port visible, so that the comparison fails on it.
        words += "?";
      }
    }
    if (polling) words += "(still busy)";
    return words;
  }
};

std::string each_waited(const std::string& text) {
  std::string words;
  for (char c : text) words += std::string(1, c) + "w";
  return words;
}

TEST_F(PanelhelloTest, WritesTheGreetingAndSaysFinished) {
  auto& task = start("panelhello", panelhello_main, {"ignored"});
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(visible(console()), visible("Finished!\r\n"));
  const Hd44780& lcd = controller().boards().lcd();
  EXPECT_EQ(lcd.visible_lines()[0], "     ZENTA      ");
  EXPECT_EQ(lcd.visible_lines()[1], "  (c) Magazine  ");
  EXPECT_TRUE(lcd.display_on());
  EXPECT_FALSE(lcd.cursor_on());
  EXPECT_FALSE(lcd.blink_on());
  EXPECT_EQ(lcd.protocol_violations(), 0u);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(PanelhelloTest, EveryByteIsFollowedByAWaitAndEachAddressCommandPrecededByOne) {
  run("panelhello", panelhello_main);
  // The "ww" before [85] and [C2] is the wait after the previous byte and then the one before the
  // address command.
  EXPECT_EQ(accesses(), "[38]w[0C]w[06]w[01]w"
                        "w[85]w" + each_waited("ZENTA") +
                        "w[C2]w" + each_waited("(c) Magazine"));
}

}  // namespace
}  // namespace qx9
