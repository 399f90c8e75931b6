#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

const std::string kConsole =
    "\r\nStarting CGI example2\r\n\r\nBuilt with GNU g++ " __VERSION__
    "\r\n\r\nMainpage      : index.htm\r\nRoot directory: web\r\n";

std::string counter_page(long counter) {
  return "<HTML><HEAD><TITLE>KORRIN CGI example2</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
         "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example2</H1><HR size=0><FONT "
         "FACE=\"Courier\" SIZE=+2><BR>Main loop counter " +
         std::to_string(counter) +
         "<BR></FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
         "reserved.</EM></BODY></HTML>";
}

// The counter the page shows; -1 when the page is not the counter page.
long counter_of(const std::string& page) {
  const std::string label = "Main loop counter ";
  const std::size_t at = page.find(label);
  if (at == std::string::npos) return -1;
  const long counter = std::stol(page.substr(at + label.size()));
  // The page is rebuilt around the parsed number and compared whole, so a right label inside wrong
  // markup still gives -1. For "counter 7<BR>" stol stops at the "<", and the page must then equal
  // counter_page(7).
  return page == counter_page(counter) ? counter : -1;
}

TEST(TallypageEndToEnd, RunWithoutDelayPrintsItsConsoleAndEnds) {
  LauncherProcess qx9(serving_run("tallypage", "0"));
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_EQ(qx9.console(), kConsole + "\r\nExit program\r\n");
}

TEST(TallypageEndToEnd, CounterGrowsFromRequestToRequest) {
  // 100 ms a pass: 12 s for the whole run, far more than the test takes.
  LauncherProcess qx9(serving_run("tallypage", "100us"));
  EXPECT_EQ(qx9.console(kConsole), kConsole);
  const HttpReply first = http_request_once_installed(qx9.url() + "tallypage");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "text/html");
  const long start = counter_of(first.body);
  EXPECT_GE(start, 1) << first.body;
  // Asked again until a pass has gone by (one in 100 ms), the counter never going back.
  long last = start;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(Subprocess::kReadBoundMs);
  while (last <= start && std::chrono::steady_clock::now() < bound) {
    const long now = counter_of(http_request(qx9.url() + "tallypage").body);
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_GT(last, start);
  EXPECT_EQ(http_request(qx9.url()).body, file_bytes(QX9_SOURCE_DIR "/drive/web/INDEX.HTM"))
      << "the main page from the root directory for /";
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 130);
  EXPECT_EQ(qx9.console(), kConsole);
}

}  // namespace
}  // namespace qx9::testing
