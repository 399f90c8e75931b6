/*
 * Feeds request bodies to parse_pin_request() and checks that a good one comes back as a
 * PinRequest and a bad one as the text of its refusal, both held in one variant so that a
 * comparison also checks which of the two came.
 */
#include "qx9/board_view/pin_request.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

namespace qx9 {

// GoogleTest prints a failed comparison with this and finds it by argument-dependent lookup, so it
// has to stand in the type's own namespace and not in the unnamed one. An empty level means a
// release.
void PrintTo(const PinRequest& request, std::ostream* out) {
  *out << "pin " << request.pin << (request.level ? (*request.level ? " high" : " low") : " released");
}

namespace {

using Parsed = std::variant<PinRequest, std::string>;

TEST(PinRequestTest, TakesALevelOrARelease) {
  // A level may be a number or a boolean, the members may come in either order, and white space
  // around the object is allowed.
  const struct {
    const char* body;
    PinRequest request;
  } cases[] = {
      {R"({"pin": 3, "level": 1})", {3, true}},
      {R"({"pin": 0, "level": 0})", {0, false}},
      {R"({"level": true, "pin": 7})", {7, true}},
      {R"({"pin": 5, "level": false})", {5, false}},
      {R"({"pin": 3, "release": true})", {3, std::nullopt}},
      {" {\"pin\":2,\"level\":1}\n", {2, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse_pin_request(c.body), Parsed(c.request));
  }
}

TEST(PinRequestTest, SaysWhyItRefusesABody) {
  // Where two reasons would fit, the order of the checks shows: pin 9 followed by pin 1 is refused
  // for the repeat, not for the range, and a repeat inside the unknown member x is reported before
  // x itself is.
  const struct {
    const char* body;
    const char* reason;
  } cases[] = {
      {"", "the body is not one JSON value"},
      {"pin=3&level=1", "the body is not one JSON value"},
      {R"({"pin": 3, "level": 1)", "the body is not one JSON value"},
      {"[3, 1]", "the body must be a JSON object such as {\"pin\": 3, \"level\": 1}"},
      {R"({"level": 1})", "\"pin\" must be a whole number from 0 to 7"},
      {R"({"pin": 8, "level": 1})", "\"pin\" must be a whole number from 0 to 7"},
      {R"({"pin": -1, "level": 1})", "\"pin\" must be a whole number from 0 to 7"},
      {R"({"pin": 2.5, "level": 1})", "\"pin\" must be a whole number from 0 to 7"},
      {R"({"pin": "3", "level": 1})", "\"pin\" must be a whole number from 0 to 7"},
      {R"({"pin": 3})", "give either \"level\" (0 or 1) or \"release\": true"},
      {R"({"pin": 3, "level": 1, "release": true})", "give either \"level\" (0 or 1) or \"release\": true"},
      {R"({"pin": 3, "level": 2})", "\"level\" must be 0 or 1"},
      {R"({"pin": 3, "level": "high"})", "\"level\" must be 0 or 1"},
      {R"({"pin": 3, "release": false})", "\"release\" must be true"},
      {R"({"pin": 3, "level": 1, "colour": "red"})", "unknown member \"colour\""},
      {R"({"pin": 9, "pin": 1, "level": 1})", "the body names a member twice"},
      {R"({"pin": 1, "level": 1, "level": 1})", "the body names a member twice"},
      {R"({"pin": 1, "level": 1, "x": {"a": 1, "a": 2}})", "the body names a member twice"},
      {R"({"pin": 1, "level": 1} {"pin": 2, "level": 1})", "the body is not one JSON value"},
      {R"({"pin": 1, "level": 1}=)", "the body is not one JSON value"},
      {R"({"pin": 1, "level": 1}x)", "the body is not one JSON value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse_pin_request(c.body), Parsed(std::string(c.reason)));
  }
}

}  // namespace
}  // namespace qx9
