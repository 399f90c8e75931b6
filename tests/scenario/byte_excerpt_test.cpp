/*
 * Checks how bytes are shown in failure messages: escaped as in C source and cut when long, and
 * for two texts that differ, the offset of the first difference with an excerpt of each.
 */
#include "qx9/scenario/byte_excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace qx9::scenario {
namespace {

TEST(Escaped, ShowsBytesAsCWritesThemAndCutsALongText) {
  EXPECT_EQ(escaped("a\r\n\t\"\\\x01\xFF"), "\"a\\r\\n\\t\\\"\\\\\\x01\\xFF\"");
  // 200 bytes are still shown whole; from 201 on the text is cut and its full length added.
  EXPECT_EQ(escaped(std::string(201, 'z')), "\"" + std::string(200, 'z') + "\"... (201 bytes)");
  EXPECT_EQ(escaped(std::string(200, 'z')), "\"" + std::string(200, 'z') + "\"");
}

TEST(Difference, NamesTheFirstDifferingByteAndShowsTheStretchAroundIt) {
  // An excerpt runs from 40 bytes before the difference to 80 from it on. For a difference at byte
  // 100 that is bytes 60 to 179: 40 a, the X and 79 b. At byte 10 it starts at 0 and ends after
  // 90. Once one side is cut, both lengths are given.
  const struct {
    std::string expected, got, shown;
  } cases[] = {
      {"port 2", "port 3", "differs at byte 5\nexpected: \"port 2\"\ngot:      \"port 3\""},
      {"abc", "abcd", "differs at byte 3\nexpected: \"abc\"\ngot:      \"abcd\""},
      {"", "x", "differs at byte 0\nexpected: \"\"\ngot:      \"x\""},
      {std::string(100, 'a') + "X" + std::string(100, 'b'), std::string(100, 'a') + "Y" + std::string(100, 'b'),
       "differs at byte 100\nexpected: ...\"" + std::string(40, 'a') + "X" + std::string(79, 'b') +
           "\"... (201 bytes)\ngot:      ...\"" + std::string(40, 'a') + "Y" + std::string(79, 'b') +
           "\"... (201 bytes)"},
      {std::string(130, 'a'), std::string(10, 'a'),
       "differs at byte 10\nexpected: \"" + std::string(90, 'a') + "\"... (130 bytes)\ngot:      \"" +
           std::string(10, 'a') + "\" (10 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(difference(c.expected, c.got), c.shown);
  }
}

}  // namespace
}  // namespace qx9::scenario
