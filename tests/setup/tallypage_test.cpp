/*
 * Runs the tallypage program as a task against a simulated controller and checks what it prints,
 * sets and serves. The fixture gives the server other settings before the program starts, so a
 * value read back shows who set it. Requests are made from hooks on the program's passes, which
 * are registered before start and run while it serves; join then waits for its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi/CGI.h"
#include "tests/support/simulated_controller.h"

// Declared outside the namespace, because inside qx9 it would name another function.
int tallypage_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;
using Name = ServerSettings::Name;

// __VERSION__ is that of the compiler building this test, so the line matches only if the program
// is built with the same one.
const std::string kStartLines = "\r\nStarting CGI example2\r\n\r\nBuilt with GNU g++ " __VERSION__ "\r\n";
const std::string kExitLine = "\r\nExit program\r\n";
const std::string kHead =
    "<HTML><HEAD><TITLE>KORRIN CGI example2</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
    "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example2</H1><HR size=0><FONT "
    "FACE=\"Courier\" SIZE=+2>";
const std::string kEnd =
    "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
    "reserved.</EM></BODY></HTML>";

std::string page(const std::string& counter) { return kHead + "<BR>Main loop counter " + counter + "<BR>" + kEnd; }

class TallypageTest : public testing::SimulatedController {
 protected:
  // What the server held before the program started, so the program's settings
  // and its read-back show.
  void SetUp() override {
    // set answers nullptr when the change is taken, and an error otherwise.
    ASSERT_EQ(controller().settings().set(Name::kMainPage, "start.htm"), nullptr);
    ASSERT_EQ(controller().settings().set(Name::kRootDirectory, "public"), nullptr);
  }
};

// The console shows index.htm and web in place of start.htm and public, so the lines come from a
// read-back after the change. Once the program has ended its page is no longer served.
TEST_F(TallypageTest, SetsTheServerAndReportsWhatItHoldsThen) {
  auto& task = start("tallypage", tallypage_main);
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(task.waits(), 120u);
  EXPECT_EQ(visible(console()),
            visible(kStartLines + "\r\nMainpage      : index.htm\r\nRoot directory: web\r\n" + kExitLine));
  EXPECT_EQ(controller().settings().get(Name::kMainPage), "index.htm");
  EXPECT_EQ(controller().settings().get(Name::kRootDirectory), "web");
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_FALSE(served(get("/tallypage")));
}

struct RefusalCase {
  const char* name;
  std::vector<Name> refused;
  std::string lines;  // between the start lines and the exit line
};

// GoogleTest finds this by the argument's namespace and shows the name; without it a failure would
// show the case as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class TallypageRefusalTest : public TallypageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TallypageRefusalTest, IsReportedAndPassedOver) {
  // Refused only now, after SetUp has put its own values in, so a refused setting keeps start.htm
  // or public.
  for (Name name : GetParam().refused) controller().settings().refuse_changes(name);
  // The page is asked for during the first pass, which shows that a refused setting does not stop
  // the program from serving.
  clock().at("tallypage", 1, [&](ProgramTask&) { EXPECT_EQ(visible(serve(get("/tallypage")).body), visible(page("1"))); });
  auto& task = start("tallypage", tallypage_main);
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(task.waits(), 120u) << "the program goes on to serve";
  EXPECT_EQ(visible(console()), visible(kStartLines + GetParam().lines + kExitLine));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TallypageRefusalTest,
    ::testing::Values(
        RefusalCase{"main page",
                    {Name::kMainPage},
                    "\r\nSetting mainpage index.htm failed\r\n\r\nMainpage      : start.htm\r\nRoot directory: web\r\n"},
        RefusalCase{"root directory",
                    {Name::kRootDirectory},
                    "\r\nSetting root directory web failed\r\n\r\nMainpage      : index.htm\r\nRoot directory: public\r\n"},
        RefusalCase{"both",
                    {Name::kMainPage, Name::kRootDirectory},
                    "\r\nSetting mainpage index.htm failed\r\n\r\nSetting root directory web failed\r\n"
                    "\r\nMainpage      : start.htm\r\nRoot directory: public\r\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
      // GoogleTest takes no spaces in a test's name, so "main page" becomes "mainpage".
      std::string name = param_info.param.name;
      std::erase(name, ' ');
      return name;
    });

// The counter is already 1 on the first pass and reaches 120 on the last, the number of waits the
// program makes. The query n=7 leaves the page as it is.
TEST_F(TallypageTest, PageShowsThePassesBegun) {
  rpCgi records[3];
  const std::uint32_t passes[] = {1, 3, 120};
  for (std::size_t i = 0; i < std::size(passes); ++i) {
    // i is captured by value because the hook runs after the loop has moved on; records and passes
    // outlive it, since join comes before the test returns.
    clock().at("tallypage", passes[i], [&, i](ProgramTask&) {
      SCOPED_TRACE("pass " + std::to_string(passes[i]));
      // The server's preset is kept: a WML type stays WML.
      const testing::Probe probe{[i](rpCgi& sent) { sent.fDataType = i == 1 ? CGI_DATA_WML : CGI_DATA_HTML; },
                                    &records[i]};
      const testing::Answer answer = serve(get("/tallypage", "n=7"), &probe);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.content_type, i == 1 ? "text/vnd.wap.wml" : "text/html");
      EXPECT_EQ(visible(answer.body), visible(page(std::to_string(passes[i]))));
      // The braces make a copy of the field, so EXPECT_EQ binds its reference to that and not to
      // the record's own member.
      EXPECT_EQ(std::int32_t{records[i].fResponseBufferLength}, static_cast<std::int32_t>(answer.body.size()));
      EXPECT_EQ(std::int16_t{records[i].fHttpResponse}, CGI_RESPONSE_PAGE);
    });
  }
  EXPECT_EQ(start("tallypage", tallypage_main).join(), 0);
  EXPECT_EQ(std::int16_t{records[1].fDataType}, CGI_DATA_WML);
}

}  // namespace
}  // namespace qx9
