/*
 * Runs the pinstate program on the simulated EVK7 kit and checks the page it serves against the
 * levels driven on the port's pins. The serving tests hang their requests on a numbered pass of
 * the program's clock, name the pass that stops it, and then start the program, so the requests
 * are answered while the test waits for the program to end. The tap on the boards logs the port
 * accesses, which must come to one 16-bit read for each request.
 */
#include <gtest/gtest.h>

#include <string>

#include "cgi/CGI.h"
#include "tests/boardio/evk7_program_test.h"

int pinstate_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::PortUse;
using testing::visible;

const std::string kHead =
    "<HTML><HEAD><TITLE>KORRIN CGI EVK7</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><BR><H1>KORRIN CGI EVK7</H1><FONT "
    "SIZE=+2>";
const std::string kEnd =
    "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
    "reserved.</EM></BODY></HTML>";

struct PageCase {
  const char* name;
  std::uint8_t levels;  // of pins 0 to 7, driven from outside
  std::string query;
  std::uint16_t read;  // what the 16-bit read of the port gives
  std::string lines;   // between head and end
};

class PinstateTest : public testing::Evk7ProgramTest {
 protected:
  void drive_pins(std::uint8_t levels) {
    // The shift binds tighter than the mask, so each pin gets its own bit: 0xA5 is 1010 0101 and
    // drives pins 0, 2, 5 and 7 high.
    for (int pin = 0; pin < Evk7Port::kPinCount; ++pin) controller().boards().evk7().drive_input(pin, levels >> pin & 1);
  }
};

TEST_F(PinstateTest, PagesShowThePortOnceReadPerRequest) {
  const std::string k00 = "<BR>IO=0x0000<BR><BR>I0=0<BR>I1=0<BR>I2=0<BR>I3=0<BR>I4=0<BR>I5=0<BR>I6=0<BR>";
  const std::string kA5 = "<BR>IO=0x00A5<BR><BR>I0=1<BR>I1=0<BR>I2=1<BR>I3=0<BR>I4=0<BR>I5=1<BR>I6=0<BR>";
  const std::string kFF = "<BR>IO=0x00FF<BR><BR>I0=1<BR>I1=1<BR>I2=1<BR>I3=1<BR>I4=1<BR>I5=1<BR>I6=1<BR>";
  const PageCase cases[] = {
      // The bus gives 0xFF in the high byte of every 16-bit read of the kit.
      {"0xFF00 reads as 0x0000", 0x00, "", 0xFF00, k00},
      {"0xFF00 with a query", 0x00, "pin=3", 0xFF00, k00},
      {"0xA5", 0xA5, "", 0xFFA5, kA5},
      {"0xA5 with a query", 0xA5, "x", 0xFFA5, kA5},
      {"0xA5 again, unchanged", 0xA5, "", 0xFFA5, kA5},
      {"0xFF: bit 7 only in the value", 0xFF, "", 0xFFFF, kFF},
      {"0x7F: the same pin lines as 0xFF", 0x7F, "a=1&b=2", 0xFF7F,
       "<BR>IO=0x007F<BR><BR>I0=1<BR>I1=1<BR>I2=1<BR>I3=1<BR>I4=1<BR>I5=1<BR>I6=1<BR>"},
  };
  // Registered before start(), since the first pass may come at once. The lambda refers to the
  // local cases, which outlive it because join() returns only after the program has ended.
  clock().at("pinstate", 1, [&](ProgramTask&) {
    for (const PageCase& c : cases) {
      SCOPED_TRACE(c.name);
      drive_pins(c.levels);
      // Drops the read logged for the case before, so that port_uses() below must hold the single
      // read of this request.
      controller().boards().tap().forget_accesses();
      rpCgi record{};
      // The first member may change the record before the program gets it, here nothing does; the
      // second receives the record for the checks below.
      const testing::Probe probe{nullptr, &record};
      const testing::Answer answer = serve(get("/evk7", c.query), &probe);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.content_type, "text/html");
      EXPECT_EQ(visible(answer.body), visible(kHead + c.lines + kEnd));
      EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_PAGE);
      EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, static_cast<std::int32_t>(answer.body.size()));
      // The port gives 0xFFA5 where the page shows 0x00A5, so the program has to drop the high
      // byte before printing. Comparing the whole vector also rules out a second read for the pin
      // lines.
      EXPECT_EQ(port_uses(), (std::vector<PortUse>{{0x600, PortAccessKind::kIn16, c.read}}));
    }
  });
  clock().stop_at("pinstate", 1);
  EXPECT_EQ(start("pinstate", pinstate_main).join(), ProgramTask::kStoppedExitValue);
}

TEST_F(PinstateTest, LeavesTheDataTypeAsTheServerSetIt) {
  clock().at("pinstate", 1, [&](ProgramTask&) {
    rpCgi record{};
    const testing::Probe probe{[](rpCgi& sent) { sent.fDataType = CGI_DATA_WML; }, &record};
    const testing::Answer answer = serve(get("/evk7"), &probe);
    EXPECT_EQ(std::int16_t{record.fDataType}, CGI_DATA_WML);
    EXPECT_EQ(answer.content_type, "text/vnd.wap.wml");
    // The 77 characters are the port lines: 21 for the IO value with its three breaks, then seven
    // pin lines of 8 each, 56 in all.
    EXPECT_EQ(answer.body.size(), kHead.size() + 77 + kEnd.size());
  });
  clock().stop_at("pinstate", 1);
  EXPECT_EQ(start("pinstate", pinstate_main).join(), ProgramTask::kStoppedExitValue);
}

TEST_F(PinstateTest, SetupCallOnceBeforeAnyPortAccessThenServesUntilStopped) {
  clock().at("pinstate", 1, [&](ProgramTask&) { EXPECT_EQ(serve(get("/evk7")).status, 200); });
  clock().at("pinstate", 2, [&](ProgramTask&) { EXPECT_EQ(serve(get("/evk7")).status, 200); });
  // The passes after the second bring no request, so a program that read the port on every pass
  // would log far more than the two reads expected below.
  clock().stop_at("pinstate", 40);
  expect_stopped_at(start("pinstate", pinstate_main), 40, "/evk7");
  EXPECT_EQ(port_uses(), (std::vector<PortUse>{{0x600, PortAccessKind::kIn16, 0xFF00},
                                               {0x600, PortAccessKind::kIn16, 0xFF00}}))
      << "the page reads the port; nothing else touches it";
}

TEST_F(PinstateTest, FailedInstallEndsWithExitValueOne) { expect_failed_install("pinstate", pinstate_main, "evk7"); }

}  // namespace
}  // namespace qx9
