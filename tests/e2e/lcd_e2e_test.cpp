/*
 * Runs the programs that write to the LCD and compares their console, their pages and the board's
 * lines on stderr, which show the display as two rows of 16 characters between bars. Programs that
 * end by themselves are started without waiting for a server; the others are interrupted once
 * their work is seen. Diagnostics are read after the launcher has ended, so that late display
 * lines are included.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

const std::string kPanelmsgStartLines = "\nLCD initialized\n\r\nInstalling CGI submit example\r\n";

// The first violation of the display's busy protocol is said on stderr.
void expect_no_violation(const std::string& said) { EXPECT_EQ(said.find("while busy"), std::string::npos) << said; }

TEST(LcdEndToEnd, PanelhelloWritesItsGreetingAndFinishes) {
  // No listening line is awaited here, so the diagnostics are the whole of stderr.
  LauncherProcess qx9({"run", "panelhello"}, false);
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_EQ(qx9.console(), "Finished!\r\n");
  const std::string said = qx9.diagnostics();
  EXPECT_NE(said.find("qx9: board: LCD |     ZENTA      |  (c) Magazine  |\n"), std::string::npos) << said;
  expect_no_violation(said);
}

TEST(LcdEndToEnd, PortpokeSendsItsArgumentAndShowsTheStatus) {
  // The input value 129 is 0x81: the busy flag in bit 7 and the address counter, 1, in the bits
  // below.
  LauncherProcess poke({"run", "portpoke", "65"}, false);
  EXPECT_EQ(poke.wait(), 0);
  // 0x41 sets the CGRAM address to 1: the display is busy, its counter 1.
  EXPECT_EQ(poke.console(), "Test IO\r\nSending 65\r\nInput value = 129\r\n");
  LauncherProcess usage({"run", "portpoke"}, false);
  EXPECT_EQ(usage.wait(), 0);
  EXPECT_EQ(usage.console(), "Test IO\r\nUsage : PORTPOKE <byte>\r\n");
}

TEST(LcdEndToEnd, ThePostOfLcdHtmShowsTheTextOnTheDisplay) {
  LauncherProcess qx9(serving_run("panelmsg"));
  // LCD.HTM is a file of the web root and needs no retry, unlike lcd.cgi below, which is there
  // only once the program has installed it.
  const HttpReply form = http_request(qx9.url() + "LCD.HTM");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.body, file_bytes(QX9_SOURCE_DIR "/drive/web/LCD.HTM"));
  EXPECT_NE(form.body.find("<FORM ACTION=\"lcd.cgi\" METHOD=POST>"), std::string::npos);
  EXPECT_NE(http_request(qx9.url() + "INDEX.HTM").body.find("<A HREF=\"LCD.HTM\">"), std::string::npos);

  const std::string message = "msg=Hello";
  const HttpReply page = http_request_once_installed(qx9.url() + "lcd.cgi", &message);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body,
            "<HTML><HEAD><TITLE>KOLVANT ZENTA send to LCD</TITLE></HEAD><BODY bgcolor=silver text=black ><P "
            "align=center><BR><FONT size=+3><B>KOLVANT ZENTA</B></FONT></P><BR><HR><P align=center><BR><FONT "
            "size=+1>THE FOLLOWING MESSAGE HAS BEEN SEND TO THE LCD :<BR><BR>Hello<BR><BR><BR><HR></FONT><FONT "
            "size=-1><I>This page is send to you by the ZENTA!</I></FONT><BR><A HREF=\"LCD.HTM\">send a message to "
            "the LCD</A><BR><A HREF=\"INDEX.HTM\">Back to home-page</A></BODY></HTML>");
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 130);
  // The post adds nothing to the console; the message shows on the display and in the page only.
  EXPECT_EQ(qx9.console(), kPanelmsgStartLines);
  const std::string said = qx9.diagnostics();
  EXPECT_NE(said.find("qx9: board: LCD |Hello           |ZENTA KOLVANT   |\n"), std::string::npos) << said;
  expect_no_violation(said);
}

// panelmsg greets on the display while eight other programs make their service
// calls: its line comes once, whole, when its own burst of writes ends.
TEST(LcdEndToEnd, NineProgramsBootedSayPanelmsgsGreetingOnceWhole) {
  // No program is named, so the launcher boots its own set.
  LauncherProcess qx9(serving_boot({}));
  const std::string greeting = "qx9: board: LCD |                | ZENTA2         |\n";
  // In panelmsg's start lines this text follows "LCD initialized", so the stop does not come
  // before that point. The search ignores the program prefix, and formpair's similar line says
  // "second submit" and does not match.
  qx9.console("Installing CGI submit example");
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 0);
  const std::string said = qx9.diagnostics();
  std::size_t lcd_lines = 0;
  const std::string lcd_line = "qx9: board: LCD";
  // Finding the greeting alone would not notice a second or partial display line, so every one is
  // counted.
  for (std::size_t at = said.find(lcd_line); at != std::string::npos; at = said.find(lcd_line, at + 1)) ++lcd_lines;
  EXPECT_EQ(lcd_lines, 1u) << said;
  EXPECT_NE(said.find(greeting), std::string::npos) << said;
  expect_no_violation(said);
}

}  // namespace
}  // namespace qx9::testing
