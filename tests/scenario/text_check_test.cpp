/*
 * Checks how a text is compared with what a scenario wants of it, and what is said when the two
 * differ. A check is built from the wanted text or expression, asked with holds, and explained
 * with failure. For a long text the explanation shows the stretch that came nearest, which is why
 * the search for the longest common stretch is tested first.
 */
#include "qx9/scenario/text_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "qx9/scenario/common_stretch.h"

namespace qx9::scenario {
namespace {

// "port 3" shares "port " with the first text: 5 bytes, at 0 in the one and 18 in the other. In
// the last case, comparing each pair of bytes would take some 500 million steps.
TEST(LongestCommonStretch, FindsTheLongestAndTheFirstOfThoseAsLong) {
  const struct {
    std::string wanted, text;
    std::size_t in_wanted, in_text, length;
  } cases[] = {
      {"port 3", "Send value 255 to port 2", 0, 18, 5},
      {"abc", "xxabcxxabc", 0, 2, 3},
      {"xyz", "abc", 0, 0, 0},
      {"", "abc", 0, 0, 0},
      {"abc", "", 0, 0, 0},
      {"zzab", "ab", 2, 0, 2},
      {std::string(5000, 'q') + "needle", std::string(100000, 'h') + "needle", 5000, 100000, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.substr(0, 20) + " in " + c.text.substr(0, 20));
    const CommonStretch found = longest_common_stretch(c.wanted, c.text);
    EXPECT_EQ(found.length, c.length);
    // With nothing in common there is no place to speak of, so only the length is compared.
    if (c.length == 0) continue;
    EXPECT_EQ(found.in_wanted, c.in_wanted);
    EXPECT_EQ(found.in_text, c.in_text);
  }
}

// An expression may match anywhere in the text, but ^ holds it to the start: "^Send" fails because
// "<B>" comes first. "port 2" is at byte 3 + 18 = 21 of 31.
TEST(TextCheck, EachKindHoldsOrSaysWhy) {
  const std::string page = "<B>Send value 255 to port 2</B>";
  const struct {
    TextCheck check;
    bool holds;
    std::string failure;
  } cases[] = {
      {TextCheck::whole(page), true, ""},
      {TextCheck::containing("to port 2"), true, ""},
      {TextCheck::containing("to port 3"), false,
       "body: expected it to contain \"to port 3\"\ngot:      \"<B>Send value 255 to port 2</B>\""},
      {TextCheck::not_containing("port 2"), false,
       "body: expected it not to contain \"port 2\"\nfound:    \"<B>Send value 255 to port 2</B>\" at byte 21 of 31"},
      {TextCheck::not_containing("port 3"), true, ""},
      {TextCheck::matching("value [0-9]+ to"), true, ""},
      {TextCheck::matching("^Send"), false,
       "body: expected it to match /^Send/\ngot:      \"<B>Send value 255 to port 2</B>\""},
      {TextCheck::matching("(?m)^<B>"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check.text);
    EXPECT_EQ(c.check.holds(page), c.holds);
    if (!c.holds) {
      EXPECT_EQ(c.check.failure("body", page), c.failure);
    }
  }
}

// The nearest stretch starts after 300 dots and "<B>", at byte 303 of 300 + 31 + 300 = 631. The
// excerpt ends at byte 357, which is 30 past the end of 24 wanted bytes counted from there.
TEST(TextCheck, ALongTextIsShownWhereThePartCameNearest) {
  const std::string body = std::string(300, '.') + "<B>Send value 255 to port 2</B>" + std::string(300, '.');
  EXPECT_EQ(TextCheck::containing("Send value 255 to port 3").failure("body", body),
            "body: expected it to contain \"Send value 255 to port 3\"\n"
            "nearest:  ...\"...........................<B>Send value 255 to port 2</B>" + std::string(26, '.') + "\"... "
            "at byte 303 of 631");
}

TEST(TextCheck, AnExpressionThatIsNoneIsRefusedWithTheReason) {
  EXPECT_THROW(TextCheck::matching("(unclosed"), std::invalid_argument);
  EXPECT_THROW(TextCheck::matching("a{2,1}"), std::invalid_argument);
}

TEST(TextCheck, AnExpressionRunsInTimeLinearInTheText) {
  // A pattern that backtracking engines take exponential time on.
  const std::string text(100000, 'a');
  // The text has no b, so a backtracking engine would try each way of splitting the run of a's
  // before giving up.
  EXPECT_FALSE(TextCheck::matching("(a+)+b").holds(text));
}

}  // namespace
}  // namespace qx9::scenario
