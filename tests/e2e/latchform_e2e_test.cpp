/*
 * Runs latchform once to its own end and once as a server that is stopped from outside. The served
 * run checks that the fields posted are those of the real form page, then follows two posts to the
 * latches, which are read from the launcher's diagnostics after it has ended.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/forms/latchform_pages.h"

namespace qx9::testing {
namespace {

using namespace latchform_pages;

// The names of OUTPUT.HTM's form fields, each once, in the order a browser posts them.
std::vector<std::string> field_names(const std::string& page) {
  std::vector<std::string> names;
  const std::regex field("NAME=\"([A-Za-z]+)\"");
  // Only neighbours are compared, which is enough for radio buttons of one name that stand
  // together; a name that came back later in the page would be listed again.
  for (auto it = std::sregex_iterator(page.begin(), page.end(), field); it != std::sregex_iterator(); ++it) {
    if (names.empty() || names.back() != (*it)[1]) names.push_back((*it)[1]);
  }
  return names;
}

TEST(LatchformEndToEnd, RunWithoutDelayPrintsItsConsoleAndEnds) {
  // With a tick of 0 the program reaches its end unaided, so no interrupt is needed and the exit
  // value is 0.
  LauncherProcess qx9(serving_run("latchform", "0"));
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_EQ(with_build_line_shown(qx9.console()),
            kStartLine + kBuildLineShown + kCopyrightLine + "\r\nio.cgi removed\r\n\r\nExit program\r\n");
}

TEST(LatchformEndToEnd, ThePostOfOutputHtmWritesTheLatch) {
  LauncherProcess qx9(serving_run("latchform"));
  const HttpReply form = http_request(qx9.url() + "OUTPUT.HTM");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.body, file_bytes(QX9_SOURCE_DIR "/drive/web/OUTPUT.HTM"));
  EXPECT_NE(form.body.find("<FORM ACTION=\"io.cgi\" METHOD=POST>"), std::string::npos);
  EXPECT_EQ(field_names(form.body), (std::vector<std::string>{"Value", "Format", "IO", "Confirm"}));

  const std::string confirmed = "Value=FF&Format=Hex&IO=2&Confirm=on";
  const HttpReply page = http_request_once_installed(qx9.url() + "io.cgi", &confirmed);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, kHead + confirmation(255, 2) + kTail);
  // Without Confirm the answer is an empty 204, yet the latch is still written: IO=1 puts 0xAA in
  // latch 0x100, as IO=2 put 0xFF in 0x101.
  const std::string unconfirmed = "Value=AA&Format=Hex&IO=1";
  const HttpReply none = http_request(qx9.url() + "io.cgi", &unconfirmed);
  EXPECT_EQ(none.status, 204);
  EXPECT_EQ(none.body, "");
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 130);
  // The board view says each change of a latch: one each here.
  const std::string said = qx9.diagnostics();
  EXPECT_NE(said.find("qx9: board: ZENTA latch 0x101 = 0xFF\n"), std::string::npos) << said;
  EXPECT_NE(said.find("qx9: board: ZENTA latch 0x100 = 0xAA\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace qx9::testing
