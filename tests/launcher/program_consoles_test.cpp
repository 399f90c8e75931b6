/*
 * Checks how console output of programs is split into writes to stdout and copied to a second
 * receiver. Each test gets its sinks from ProgramConsoles::console, feeds them bytes in chunks and
 * compares what Seen recorded. Destroying the ProgramConsoles flushes what is still held, so tests
 * that depend on this reset it before comparing.
 */
#include "qx9/program_consoles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx9 {
namespace {

// What reaches stdout, each write apart, and what the board view is handed.
struct Seen {
  std::vector<std::string> writes;
  std::vector<std::pair<std::size_t, std::string>> copies;
  // Both callbacks capture this, so the Seen must stay in place and outlive the consoles. The
  // unique_ptr lets a test choose when they are destroyed.
  std::unique_ptr<ProgramConsoles> consoles(bool prefixed) {
    return std::make_unique<ProgramConsoles>(
        prefixed, [this](std::string_view bytes) { writes.emplace_back(bytes); },
        [this](std::size_t program, std::string_view bytes) { copies.emplace_back(program, bytes); });
  }
};

TEST(ProgramConsolesTest, OneProgramsBytesGoOutAsWritten) {
  Seen seen;
  auto consoles = seen.consoles(false);
  const ConsoleSink console = consoles->console("reqecho");
  console("\r\nStarting");
  console(" CGI example1\r\n");
  consoles.reset();
  EXPECT_EQ(seen.writes, (std::vector<std::string>{"\r\nStarting", " CGI example1\r\n"}));
  EXPECT_EQ(seen.copies, (std::vector<std::pair<std::size_t, std::string>>{{0, "\r\nStarting"}, {0, " CGI example1\r\n"}}));
}

TEST(ProgramConsolesTest, SeveralProgramsEachLineStartsWithItsNameAndGoesOutWhole) {
  Seen seen;
  auto consoles = seen.consoles(true);
  // The number in each copy follows the order of these calls: latchform is 0 and pinstate is 1.
  const ConsoleSink latchform = consoles->console("latchform");
  const ConsoleSink pinstate = consoles->console("pinstate");
  latchform("\r\nBuild : ");
  pinstate("Starting EVK7");
  latchform("Dec 23\r\nZENTA\r\n");
  pinstate(" CGI Example\r\n\r\nExit");
  consoles.reset();  // an unfinished line still goes out, without a line end
  // The first chunk ends an empty line, which goes out at once, and "Build : " is held until "Dec
  // 23\r\n" completes it. Lines completed by one chunk share one write.
  EXPECT_EQ(seen.writes, (std::vector<std::string>{"latchform | \r\n", "latchform | Build : Dec 23\r\nlatchform | ZENTA\r\n",
                                                   "pinstate | Starting EVK7 CGI Example\r\npinstate | \r\n",
                                                   "pinstate | Exit"}));
  // The copies are neither prefixed nor held back: each chunk arrives as the program wrote it.
  EXPECT_EQ(seen.copies, (std::vector<std::pair<std::size_t, std::string>>{{0, "\r\nBuild : "},
                                                                          {1, "Starting EVK7"},
                                                                          {0, "Dec 23\r\nZENTA\r\n"},
                                                                          {1, " CGI Example\r\n\r\nExit"}}));
}

TEST(ProgramConsolesTest, ALineWithoutEndGoesOutWhenItFillsTheLimit) {
  Seen seen;
  auto consoles = seen.consoles(true);
  const ConsoleSink console = consoles->console("a");
  console(std::string(ProgramConsoles::kMaxLineBytes - 1, 'x'));
  EXPECT_EQ(seen.writes, std::vector<std::string>{});
  // The "y" brings the line to exactly kMaxLineBytes, not counting the prefix, so it is emitted
  // without a line end. The "z" then starts a new prefixed line within the same write.
  console("yz\n");
  EXPECT_EQ(seen.writes,
            (std::vector<std::string>{"a | " + std::string(ProgramConsoles::kMaxLineBytes - 1, 'x') + "y" + "a | z\n"}));
}

}  // namespace
}  // namespace qx9
