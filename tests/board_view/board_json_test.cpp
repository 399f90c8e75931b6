/*
 * Pins down the JSON made from board state: the LCD, the latches, the EVK7 pins and single port
 * accesses, and its rendering as text. Each test builds a state by hand and compares the whole
 * value, so a renamed, missing or extra key fails too.
 */
#include "qx9/board_view/board_json.h"

#include <gtest/gtest.h>

namespace qx9 {
namespace {

using nlohmann::json;

TEST(BoardJsonTest, TheLcdShowsWhatTheGlassShowsAndWhatLiesBehindIt) {
  LcdState lcd;
  lcd.display_on = lcd.two_lines = lcd.cursor_on = true;
  lcd.ddram[0] = 'H';
  lcd.ddram[1] = 0x00;  // the first CGRAM glyph
  lcd.ddram[40] = 0xA5;
  lcd.ddram[39] = '!';  // past the glass until the display shifts
  // With 40 cells a row, glass column c shows cell (39 + c) % 40: column 0 shows cell 39, column 1
  // cell 0.
  lcd.display_shift = 39;
  // Row 1 starts at address 0x40, so this is its cell 1, seen at column (1 - 39 + 40) % 40 = 2.
  lcd.address = 0x41;
  lcd.cgram[0] = 0x1F;
  lcd.violations = 2;
  std::vector<unsigned> line0(40, 32), line1(40, 32), cgram(64, 0);
  line0[0] = 'H';
  line0[1] = 0;
  line0[39] = '!';
  line1[0] = 0xA5;
  cgram[0] = 0x1F;
  std::vector<unsigned> shown0(16, 32), shown1(16, 32);
  shown0[0] = '!';
  shown0[1] = 'H';
  shown0[2] = 0;
  shown1[1] = 0xA5;
  EXPECT_EQ(lcd_json(lcd), (json{{"lines", {"!H.             ", " .              "}},
                                 {"codes", {shown0, shown1}},
                                 {"ddram", {line0, line1}},
                                 {"display_shift", 39},
                                 {"cursor", {{"row", 1}, {"column", 2}}},
                                 {"address", 0x41},
                                 {"addressing_cgram", false},
                                 {"display_on", true},
                                 {"cursor_on", true},
                                 {"blink_on", false},
                                 {"two_lines", true},
                                 {"cgram", cgram},
                                 {"violations", 2}}));
  // An address into CGRAM has no place on the glass, so the cursor becomes null.
  lcd.addressing_cgram = true;
  EXPECT_EQ(lcd_json(lcd)["cursor"], json(nullptr));
}

TEST(BoardJsonTest, LatchesPinsAndAccessesAreNumbers) {
  EXPECT_EQ(latches_json(LatchesState{{0x12, 0xFF}}),
            json::parse(R"([{"port": 256, "value": 18}, {"port": 257, "value": 255}])"));
  // Four different values, so two swapped fields would show.
  EXPECT_EQ(evk7_json(Evk7State{0x01, 0x0A, 0x08, 0x09}),
            json::parse(R"({"latch": 1, "driven": 10, "driven_levels": 8, "levels": 9})"));
  EXPECT_EQ(port_access_json({7, 0x600, 0xFF08, PortAccessKind::kIn16}),
            json::parse(R"({"time": 7, "port": 1536, "access": "in16", "value": 65288})"));
}

TEST(BoardJsonTest, TextIsOneLineOfValidJsonWhateverBytesItHolds) {
  // CR and LF come out escaped, which keeps the text on one line; 0xFF is not valid UTF-8 and
  // becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(json_text({{"text", "A\r\n\xFF"}}), "{\"text\":\"A\\r\\n\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace qx9
