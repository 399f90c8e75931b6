/*
 * Runs the panelmsg program on a simulated controller and checks its answer pages, its use of the
 * heap and the bytes it sends to a character display. A callback given to clock().at makes the
 * posts while run executes the program. Within it, post_expecting empties the log of port
 * accesses, posts a form body and checks the page; lcd_writes then reads that same log, so it must
 * be called before the next post. What the display shows is not reset between posts, so the order
 * of posts matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cgi/CGI.h"
#include "tests/support/simulated_controller.h"

// Stays at global scope: declared inside qx9 it would name a different function.
int panelmsg_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

// Leaves a P and a FONT open; kTail closes the FONT. The expected pages are joined from these
// pieces, and their size is checked too, so every character counts.
const std::string kHead =
    "<HTML><HEAD><TITLE>KOLVANT ZENTA send to LCD</TITLE></HEAD><BODY bgcolor=silver text=black ><P "
    "align=center><BR><FONT size=+3><B>KOLVANT ZENTA</B></FONT></P><BR><HR><P align=center><BR><FONT size=+1>";
const std::string kTail =
    "<BR><BR><BR><HR></FONT><FONT size=-1><I>This page is send to you by the ZENTA!</I></FONT><BR><A "
    "HREF=\"LCD.HTM\">send a message to the LCD</A><BR><A HREF=\"INDEX.HTM\">Back to home-page</A></BODY></HTML>";
const std::string kMessageLine = "THE FOLLOWING MESSAGE HAS BEEN SEND TO THE LCD :<BR><BR>";
const std::string kMemoryFailed = "<P>Webserver, memory allocation failed<P>";
// The first message ends in \n\r\n, the others in \r\n.
const std::string kConsole =
    "\nLCD initialized\n\r\nInstalling CGI submit example\r\n\r\nlcd.cgi removed\r\n\r\nExit program\r\n";

// Parentheses are needed here: braces would make a string of two characters, code 16 and a space.
const std::string kBlankLine(16, ' ');
const std::string kGreetingLine = "ZENTA KOLVANT   ";
// The leading space is column 0, which the start-up greeting skips by writing from address 0x41
// (command C1).
const std::string kStartGreetingLine = " ZENTA2         ";

// What one post writes to the display: clear line 0, the text, the greeting.
std::string lcd_writes_for(const std::string& value) { return "[80]" + kBlankLine + "[80]" + value + "[C0]ZENTA KOLVANT"; }

class PanelmsgTest : public testing::SimulatedController {
 protected:
  Hd44780& lcd() { return controller().boards().lcd(); }

  // The bytes written to the display since the log was cleared: commands as
  // "[XX]", characters as themselves.
  std::string lcd_writes() {
    std::string writes;
    for (const PortAccess& a : controller().boards().tap().accesses()) {
      // Reads of the display's ports are logged as well and are left out here.
      if (a.kind != PortAccessKind::kOut8) continue;
      // Output to any other port in the log is taken as a character.
      if (a.port == Hd44780::kInstructionPort) {
        char command[8];
        std::snprintf(command, sizeof command, "[%02X]", a.value);
        writes += command;
      } else {
        writes += static_cast<char>(a.value);
      }
    }
    return writes;
  }

  // Posts to lcd.cgi and checks the answer is the page, from a function that
  // writes only its answer fields.
  void post_expecting(const std::string& body, const std::string& page) {
    controller().boards().tap().forget_accesses();
    rpCgi record{};
    // Both fields are preset to values the checks can tell apart: the answer must still be
    // text/html despite the WML type, and 0x1234 must come back untouched.
    const testing::Probe probe{[](rpCgi& sent) {
                                    sent.fDataType = CGI_DATA_WML;
                                    sent.fResponseState = 0x1234;
                                  },
                                  &record};
    const testing::Answer answer = serve(post("/lcd.cgi", body), &probe);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/html");
    EXPECT_EQ(visible(answer.body), visible(page));
    // Copies: the packed fields cannot be bound to references.
    const std::int16_t response = record.fHttpResponse, state = record.fResponseState;
    const std::int32_t length = record.fResponseBufferLength;
    EXPECT_EQ(response, CGI_RESPONSE_PAGE);
    // The length does not count a terminating NUL.
    EXPECT_EQ(length, static_cast<std::int32_t>(page.size()));
    EXPECT_EQ(state, 0x1234);
  }
};

TEST_F(PanelmsgTest, ConsoleOfAWholeRunAndTheStartUpGreeting) {
  EXPECT_EQ(run_to_end("panelmsg", panelmsg_main), (testing::WholeRun{0, 300, kConsole, {}}));
  // Set-up commands: 8-bit bus with two lines, display on without cursor, address counting up,
  // clear; then the greeting.
  EXPECT_EQ(lcd_writes(), "[38][0C][06][01][C1]ZENTA2");
  EXPECT_EQ(lcd().visible_lines()[0], kBlankLine);
  EXPECT_EQ(lcd().visible_lines()[1], kStartGreetingLine);
  EXPECT_FALSE(lcd().cursor_on());
  EXPECT_EQ(lcd().protocol_violations(), 0u);
}

TEST_F(PanelmsgTest, PostShowsTheFirstValueOnLineZero) {
  // One full line, more than a line, and the most the value buffer takes: v24 plus XYZ is 27
  // characters and must come out as 24.
  const std::string v16 = "ABCDEFGHIJKLMNOP", v20 = "abcdefghijklmnopqrst", v24 = "0123456789abcdefghijklmn";
  struct Case {
    const char* name;
    std::string body;
    std::string value;  // as it reaches the page and the display
    std::string line0;
  };
  // In this order: each page and line 0 show that they were rebuilt.
  const Case cases[] = {
      {"a text of 16 characters fills the line", "msg=" + v16, v16, v16},
      {"a shorter one leaves the rest blank", "msg=Hello", "Hello", "Hello           "},
      {"an empty value leaves the line blank", "msg=", "", kBlankLine},
      {"markup goes to the page unchanged", "msg=%3CB%3Ebold%3C%2FB%3E", "<B>bold</B>", "<B>bold</B>     "},
      {"decoded before it is shown", "msg=Hi+there%21", "Hi there!", "Hi there!       "},
      {"only the first item counts, whatever its name", "x=first&msg=second", "first", "first           "},
      {"longer than the line: written in full", "msg=" + v20, v20, v20.substr(0, 16)},
      {"the longest value that fits its buffer", "msg=" + v24, v24, v24.substr(0, 16)},
      {"a longer one is cut at its buffer", "msg=" + v24 + "XYZ", v24, v24.substr(0, 16)},
      {"a long name is cut too; the value is whole", std::string(40, 'n') + "=ok", "ok", "ok              "},
  };
  // The callback holds cases and v24 by reference, so run has to be called while they are in
  // scope.
  clock().at("panelmsg", 2, [&](ProgramTask& task) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      post_expecting(c.body, kHead + kMessageLine + c.value + kTail);
      // For Hello this is [80], 16 spaces, [80]Hello, [C0]ZENTA KOLVANT.
      EXPECT_EQ(visible(lcd_writes()), visible(lcd_writes_for(c.value)));
      EXPECT_EQ(lcd().visible_lines()[0], c.line0);
      EXPECT_EQ(lcd().visible_lines()[1], kGreetingLine);
      EXPECT_EQ(task.heap().blocks_in_use(), 0u);
    }
    const auto ddram = lcd().ddram();
    EXPECT_EQ(std::string(ddram.begin() + 16, ddram.begin() + 24), v24.substr(16)) << "past the visible 16";
    EXPECT_FALSE(served(get("/lcd.cgi", "msg=Hello"))) << "POST only";
  });
  EXPECT_EQ(run("panelmsg", panelmsg_main), 0);
  EXPECT_EQ(lcd().protocol_violations(), 0u);
}

TEST_F(PanelmsgTest, SecondPostReplacesTheFirstAndTheStartUpGreeting) {
  clock().at("panelmsg", 1, [&](ProgramTask&) {
    // A failed ASSERT leaves only this lambda; the run itself goes on.
    ASSERT_EQ(lcd().visible_lines()[1], kStartGreetingLine);
    // These 17 characters overrun the line by one, so the shorter post after it must blank all 16
    // visible cells.
    post_expecting("msg=The first message", kHead + kMessageLine + "The first message" + kTail);
    post_expecting("msg=Two", kHead + kMessageLine + "Two" + kTail);
    EXPECT_EQ(lcd().visible_lines()[0], "Two             ");
    EXPECT_EQ(lcd().visible_lines()[1], kGreetingLine);
  });
  EXPECT_EQ(run("panelmsg", panelmsg_main), 0);
  EXPECT_EQ(lcd().protocol_violations(), 0u);
}

TEST_F(PanelmsgTest, NoMemoryOrNoDataLeavesTheDisplayAlone) {
  clock().at("panelmsg", 1, [&](ProgramTask& task) {
    // Each of the three failures must give the error page and no output, so all three blocks have
    // to be obtained before the first write. When the third fails, the two already held must be
    // freed.
    for (unsigned nth = 1; nth <= 3; ++nth) {
      SCOPED_TRACE(::testing::Message() << "allocation " << nth << " fails");
      task.heap().fail_allocation(nth);
      post_expecting("msg=Hello", kHead + kMemoryFailed + kTail);
      EXPECT_EQ(lcd_writes(), "");
      EXPECT_EQ(task.heap().blocks_in_use(), 0u);
    }
    // Taken just before the empty post, to show that it allocates nothing.
    const std::size_t allocations = task.heap().allocations();
    post_expecting("", kHead + kTail);
    EXPECT_TRUE(controller().boards().tap().accesses().empty()) << "the display is not even read";
    EXPECT_EQ(task.heap().allocations(), allocations);
    EXPECT_EQ(lcd().visible_lines()[0], kBlankLine);
    EXPECT_EQ(lcd().visible_lines()[1], kStartGreetingLine);
  });
  EXPECT_EQ(run("panelmsg", panelmsg_main), 0);
  EXPECT_EQ(lcd().protocol_violations(), 0u);
}

}  // namespace
}  // namespace qx9
