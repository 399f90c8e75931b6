/*
 * Starts the launcher as a child process and checks the board view from outside, over HTTP and
 * through the child's output. Port 0 leaves the choice of port to the system, so the tests that
 * make requests first read the real addresses from stderr. They then act on one side, the board
 * view or the program's own page, and look for the effect on the other or in the board's JSON
 * state. Those runs go on until SIGINT and must then end with 0, while the last two tests use
 * programs that end by themselves.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

using nlohmann::json;

// Three line ends: an empty line, the text and another empty line.
const std::string kStartLine = "\r\nStarting EVK7 CGI Example\r\n\r\n";

// The address in the line of stderr that starts with `prefix`, once it is said.
std::string said_address(Subprocess& qx9, const std::string& prefix) {
  // Waits for the line's end as well as the prefix, since output can arrive in pieces and half an
  // address would be taken for a whole one.
  qx9.read_until([&] {
    const std::size_t at = qx9.err().find(prefix);
    return at != std::string::npos && qx9.err().find('\n', at) != std::string::npos;
  });
  // Searched again because the wait can end without the line. The empty result then fails the
  // caller's check on the address.
  const std::size_t at = qx9.err().find(prefix);
  if (at == std::string::npos) return "";
  return qx9.err().substr(at + prefix.size(), qx9.err().find('\n', at) - at - prefix.size());
}

TEST(BoardViewEndToEnd, BootOfSeveralProgramsTellsTheirLinesApartAndServesTheBoardView) {
  Subprocess qx9({QX9_LAUNCHER, "boot", "--listen", "127.0.0.1:0", "--board", "127.0.0.1:0", "pinswitch", "pinstate"});
  const std::string web = said_address(qx9, "listening on ");
  const std::string board = said_address(qx9, "board view on ");
  // Everything before the board view's line must be exactly the server's line, which fixes the
  // order of the two and allows nothing else between them.
  EXPECT_EQ(qx9.err().substr(0, qx9.err().find("board view on ")), "listening on " + web + "\n");
  ASSERT_TRUE(board.starts_with("http://127.0.0.1:")) << qx9.err();
  // Three lines each, in whatever order the two programs wrote them.
  const std::size_t both = 2 * kStartLine.size() + 3 * std::string("pinswitch | pinstate | ").size();
  // Two texts of 31 bytes and three tags for each program, 69 bytes together, make 131. The wait
  // accepts more than that, so the exact size is checked below to catch surplus output.
  qx9.read_until([&] { return qx9.out().size() >= both; });
  EXPECT_EQ(console_lines_of(qx9.out(), "pinswitch"), kStartLine);
  EXPECT_EQ(console_lines_of(qx9.out(), "pinstate"), kStartLine);
  EXPECT_EQ(qx9.out().size(), both) << qx9.out();

  const std::string level = R"({"pin": 5, "level": 1})";
  EXPECT_EQ(http_request(board + "evk7/pins", &level, {"Content-Type: application/json"}).status, 204);
  // The pin was set through the board view, and the program's own page has to report it.
  EXPECT_NE(http_request(web + "evk7").body.find("<BR>I5=1<BR>"), std::string::npos);
  const HttpReply state = http_request(board + "state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.content_type, "application/json");
  const json programs = json::parse(state.body)["programs"];
  ASSERT_EQ(programs.size(), 2u) << state.body;
  // The state lists the programs in the order of the command line, whichever printed first.
  EXPECT_EQ(programs[0]["name"], "pinswitch");
  EXPECT_EQ(programs[0]["console"], kStartLine) << "the board view shows each console as it was written";
  EXPECT_EQ(programs[1]["name"], "pinstate");
  EXPECT_EQ(programs[1]["console"], kStartLine);

  qx9.signal(SIGINT);
  EXPECT_EQ(qx9.wait(), 0);
}

// Each read right after an action shows what the action did: the state is read
// up to the moment of the request, not as the last frame left it.
TEST(BoardViewEndToEnd, EachStateReadRightAfterAPinPostOrAnLcdAnswerShowsIt) {
  Subprocess qx9({QX9_LAUNCHER, "boot", "--listen", "127.0.0.1:0", "--board", "127.0.0.1:0", "pinstate", "panelmsg"});
  const std::string web = said_address(qx9, "listening on ");
  const std::string board = said_address(qx9, "board view on ");
  ASSERT_TRUE(board.starts_with("http://127.0.0.1:")) << qx9.err();
  constexpr int kRounds = 100;
  int pins_seen = 0;
  int messages_seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int pin = round % 8;
    // Rounds 0 to 7 set the eight pins to 1, rounds 8 to 15 set them back to 0, and so on. From
    // round 8 on each post therefore reverses its pin, and a state left from before the post would
    // show the wrong level.
    const int level = (round / 8 + 1) % 2;
    const std::string drive = fmt::format(R"({{"pin": {}, "level": {}}})", pin, level);
    ASSERT_EQ(http_request(board + "evk7/pins", &drive, {"Content-Type: application/json"}).status, 204);
    const json evk7 = json::parse(http_request(board + "state").body)["evk7"];
    // Counted and not asserted, so that a failure tells how many of the 100 rounds showed an old
    // state.
    pins_seen += ((evk7["levels"].get<int>() >> pin) & 1) == level;

    const std::string message = fmt::format("msg=Round+{}", round);
    ASSERT_EQ(http_request(web + "lcd.cgi", &message).status, 200);
    const json lcd = json::parse(http_request(board + "state").body)["lcd"];
    // The "+" of the form body is a space by the time it reaches the display, and the line is
    // padded to the display's 16 columns.
    messages_seen += lcd["lines"][0] == fmt::format("{:<16}", fmt::format("Round {}", round));
  }
  EXPECT_EQ(pins_seen, kRounds);
  EXPECT_EQ(messages_seen, kRounds);
  qx9.signal(SIGINT);
  EXPECT_EQ(qx9.wait(), 0);
}

TEST(BoardViewEndToEnd, WhatAnotherSiteCanSendIsRefusedAndThePinStays) {
  Subprocess qx9({QX9_LAUNCHER, "boot", "--listen", "127.0.0.1:0", "--board", "127.0.0.1:0", "pinstate"});
  const std::string web = said_address(qx9, "listening on ");
  const std::string board = said_address(qx9, "board view on ");
  ASSERT_TRUE(board.starts_with("http://127.0.0.1:")) << qx9.err();
  const std::string port = board.substr(std::string("http://127.0.0.1:").size(), board.size() - 18);
  const std::string pin = R"({"pin": 6, "level": 1})";
  // Correct JSON content type, but "pin" is named twice and there is an extra member, so this one
  // is refused for its body with 400.
  const std::string twice = R"({"pin":9,"pin":6,"level":1,"x":"="})";
  // A foreign Origin is refused even with the JSON content type, and a missing or different
  // content type even without an Origin. Browsers let a page post text/plain to another site
  // without asking that site first, but not JSON. The Host case keeps the right port, so the name
  // alone leads to 421.
  const struct {
    const std::string* body;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {&pin, {"Content-Type: text/plain", "Origin: http://127.0.0.1:9000"}, 403},
      {&pin, {"Content-Type: application/json", "Origin: http://127.0.0.1:9000"}, 403},
      {&pin, {"Content-Type: text/plain"}, 403},
      {&pin, {}, 403},
      {&pin, {"Content-Type: application/json", "Host: evil.example:" + port}, 421},
      {&twice, {"Content-Type: application/json"}, 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_request(board + "evk7/pins", c.body, c.headers).status, c.status);
  }
  EXPECT_EQ(http_request(board + "state", nullptr, {"Host: evil.example:" + port}).status, 421);
  // Each refused body asked for level 1 on pin 6, so a 0 here shows that none of them took effect.
  EXPECT_NE(http_request(web + "evk7").body.find("<BR>I6=0<BR>"), std::string::npos) << "the pin stays";

  qx9.signal(SIGINT);
  EXPECT_EQ(qx9.wait(), 0);
}

TEST(BoardViewEndToEnd, AConsoleProgramGetsABoardViewOnlyWhenAsked) {
  Subprocess plain({QX9_LAUNCHER, "run", "panelhello"});
  EXPECT_EQ(plain.wait(), 0);
  EXPECT_EQ(plain.err().find("board view on"), std::string::npos) << plain.err();
  Subprocess asked({QX9_LAUNCHER, "run", "--board", "127.0.0.1:0", "panelhello"});
  EXPECT_EQ(asked.wait(), 0);
  // This run prints no server address, so the board view's line comes first on stderr.
  EXPECT_TRUE(asked.err().starts_with("board view on http://127.0.0.1:")) << asked.err();
  EXPECT_EQ(asked.out(), "Finished!\r\n");
}

TEST(BoardViewEndToEnd, OffMeansNone) {
  // With a tick of 0 the program comes to its end by itself, so no signal is needed.
  Subprocess qx9({QX9_LAUNCHER, "run", "--board", "off", "--listen", "127.0.0.1:0", "--tick", "0", "panelmsg"});
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_TRUE(qx9.err().starts_with("listening on http://127.0.0.1:")) << qx9.err();
  EXPECT_EQ(qx9.err().find("board view on"), std::string::npos) << qx9.err();
}

}  // namespace
}  // namespace qx9::testing
