/*
 * Checks how an LcdState turns its RAM, shift and address into what the glass shows, without a bus
 * or a module. Each line is a ring of 40 cells, of which 16 are visible starting at the shift.
 */
#include "qx9/boards/board_states.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qx9 {
namespace {

// The second line starts at kLineLength in ddram; cells not written keep their default, which
// shows as a space.
LcdState written(const std::string& line0, const std::string& line1) {
  LcdState lcd;
  lcd.display_on = lcd.two_lines = true;
  for (std::size_t i = 0; i < line0.size(); ++i) lcd.ddram[i] = static_cast<std::uint8_t>(line0[i]);
  for (std::size_t i = 0; i < line1.size(); ++i) lcd.ddram[LcdState::kLineLength + i] = static_cast<std::uint8_t>(line1[i]);
  return lcd;
}

TEST(LcdStateTest, TheGlassShowsSixteenColumnsFromTheShift) {
  LcdState lcd = written("0123456789abcdefghijklmnopqrstuvwxyzABCD", "line one");
  EXPECT_EQ(lcd.visible_lines(), (std::array<std::string, 2>{"0123456789abcdef", "line one        "}));
  // Cells 30 to 39 come first, then 0 to 5.
  lcd.display_shift = 30;  // the end of each line, then its start
  EXPECT_EQ(lcd.visible_lines(), (std::array<std::string, 2>{"uvwxyzABCD012345", "          line o"}));
  lcd.two_lines = false;
  EXPECT_EQ(lcd.visible_lines(), (std::array<std::string, 2>{"uvwxyzABCD012345", std::string(16, ' ')}));
  lcd.display_on = false;
  EXPECT_EQ(lcd.visible_lines(), (std::array<std::string, 2>{std::string(16, ' '), std::string(16, ' ')}));
}

TEST(LcdStateTest, TheCursorStandsWhereTheCounterPointsOnTheGlass) {
  LcdState lcd;
  lcd.address = 0x45;
  EXPECT_EQ(lcd.cursor(), (GlassPosition{1, 5}));
  // Column 5 less a shift of 7 is -2, which wraps to 38; with a shift of 39 it is -34, which wraps
  // to 6.
  lcd.display_shift = 7;  // the cursor's column went off the left edge: it wraps past the right one
  EXPECT_EQ(lcd.cursor(), (GlassPosition{1, 38}));
  lcd.display_shift = 39;
  EXPECT_EQ(lcd.cursor(), (GlassPosition{1, 6}));
  lcd.addressing_cgram = true;
  EXPECT_EQ(lcd.cursor(), std::nullopt);
}

}  // namespace
}  // namespace qx9
