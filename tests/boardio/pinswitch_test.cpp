/*
 * Runs the pinswitch program on the simulated EVK7 kit and checks how a two-character argument, a
 * pin digit and then 1 or 0, turns into a read and a write of the port. Requests go out from
 * inside a pass of the running program, and the tap's log then shows the exact 8-bit accesses they
 * caused. An argument is answered with status 204 and no page, whether or not it switches a pin; a
 * request without one gets a page of links that carry such arguments.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cgi/CGI.h"
#include "tests/boardio/evk7_program_test.h"

int pinswitch_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::PortUse;
using testing::visible;

std::string link_page() {
  std::string page =
      "<HTML><HEAD><TITLE>KORRIN CGI EVK7</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><BR><CENTER><H1>KORRIN CGI "
      "EVK7</H1><HR size=0><FONT FACE = \"Courier\" SIZE=+1>";
  // Pins 0 to 6 get links, pin 7 gets none, in line with the argument 71 being ignored. For pin 3
  // the two links end in 31 and 30.
  for (char p = '0'; p <= '6'; ++p) {
    // Starting from a std::string makes each + append; a literal plus a char would be pointer
    // arithmetic instead.
    page += std::string("<P>Pin ") + p + ":  <A HREF=\"evk7_set?" + p + "1\">Set</A>          <A HREF=\"evk7_set?" +
            p + "0\">Reset</A></P>";
  }
  return page +
         "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
         "reserved.</EM></CENTER></BODY></HTML>";
}

PortUse read(std::uint8_t value) { return {0x600, PortAccessKind::kIn8, value}; }
PortUse write(std::uint8_t value) { return {0x600, PortAccessKind::kOut8, value}; }

struct SwitchCase {
  const char* name;
  std::uint8_t before;  // the port's latch
  std::vector<std::string> arguments;  // one request each
  // The accesses of all the case's requests together, in order.
  std::vector<PortUse> accesses;
};

class PinswitchTest : public testing::Evk7ProgramTest {
 protected:
  // Runs pinswitch and `body` during its first pass, on a port the program has
  // cleared and no access logged yet.
  void during_first_pass(const std::function<void()>& body) {
    // Capturing body by reference holds because join() below returns before the caller's function
    // object can go away.
    clock().at("pinswitch", 1, [&](ProgramTask&) {
      controller().boards().tap().forget_accesses();
      body();
    });
    clock().stop_at("pinswitch", 1);
    EXPECT_EQ(start("pinswitch", pinswitch_main).join(), ProgramTask::kStoppedExitValue);
  }
  void set_port(std::uint8_t value) {
    // This write goes over the bus like the program's own, so it is logged too and has to be
    // forgotten before the request.
    controller().bus().out8(Evk7Port::kPort, value);
    controller().boards().tap().forget_accesses();
  }
};

TEST_F(PinswitchTest, ArgumentsSwitchOnePinAndNeverGetAPage) {
  // A switch reads the port, changes one bit and writes the byte back: setting pin 3 of 0xA5 gives
  // 0xA5 | 0x08 = 0xAD. The first character is judged before the port is touched, the second only
  // after the read, which is why 32 leaves a read without a write. The literal "\xB3" "1" is split
  // because a hex escape would otherwise take the 1 as another digit.
  const SwitchCase cases[] = {
      {"31 sets pin 3", 0xA5, {"31"}, {read(0xA5), write(0xAD)}},
      {"30 clears pin 3", 0xFF, {"30"}, {read(0xFF), write(0xF7)}},
      {"30 on a clear pin still writes", 0xA5, {"30"}, {read(0xA5), write(0xA5)}},
      {"31 twice", 0x00, {"31", "31"}, {read(0x00), write(0x08), read(0x08), write(0x08)}},
      {"01, 61, 60: the first and the last pin", 0x80, {"01", "61", "60"},
       {read(0x80), write(0x81), read(0x81), write(0xC1), read(0xC1), write(0x81)}},
      {"71: pin 7 is not switched", 0x00, {"71"}, {}},
      {"a letter", 0x00, {"A1"}, {}},
      {"a slash, just below 0", 0x00, {"/1"}, {}},
      {"a byte above 0x7F", 0x00, {"\xB3" "1"}, {}},
      {"32: read, not written", 0x5A, {"32"}, {read(0x5A)}},
      {"3/: read, not written", 0x5A, {"3/"}, {read(0x5A)}},
      {"length 1", 0x00, {"3"}, {}},
      {"length 3", 0x00, {"311"}, {}},
  };
  during_first_pass([&] {
    for (const SwitchCase& c : cases) {
      SCOPED_TRACE(c.name);
      set_port(c.before);
      for (const std::string& argument : c.arguments) {
        SCOPED_TRACE("argument " + visible(argument));
        rpCgi record{};
        // Whatever the server left in the answer fields, the function sets them.
        const testing::Probe probe{[](rpCgi& sent) {
                                        sent.fDataType = CGI_DATA_WML;
                                        // A non-null pointer and a length of 5 make sure that the
                                        // null and the 0 found afterwards were put there by the
                                        // program.
                                        sent.fResponseBufferPtr = sent.fPathPtr;
                                        sent.fResponseBufferLength = 5;
                                      },
                                      &record};
        const testing::Answer answer = serve(get("/evk7_set", argument), &probe);
        EXPECT_EQ(answer, (testing::Answer{204, "", ""}));
        EXPECT_EQ(std::int32_t{record.fArgumentBufferLength}, static_cast<std::int32_t>(argument.size()));
        EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_NO_PAGE);
        EXPECT_TRUE(record.fResponseBufferPtr.is_null());
        EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, 0);
        EXPECT_EQ(std::int16_t{record.fDataType}, CGI_DATA_WML);
      }
      // Checked once after the last argument, as the log runs on through a case: in 31 twice, the
      // second read must see the 0x08 that the first request wrote.
      EXPECT_EQ(port_uses(), c.accesses);
    }
  });
}

TEST_F(PinswitchTest, NoArgumentGetsTheLinkPageWithoutTouchingThePort) {
  during_first_pass([&] {
    rpCgi record{};
    const testing::Probe probe{nullptr, &record};
    const testing::Answer answer = serve(get("/evk7_set"), &probe);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/html");
    EXPECT_EQ(visible(answer.body), visible(link_page()));
    EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_PAGE);
    EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, static_cast<std::int32_t>(answer.body.size()));

    const testing::Probe wml{[](rpCgi& sent) { sent.fDataType = CGI_DATA_WML; }, &record};
    EXPECT_EQ(serve(get("/evk7_set"), &wml).content_type, "text/vnd.wap.wml") << "the data type is left alone";
    EXPECT_EQ(port_uses(), std::vector<PortUse>{});
  });
}

TEST_F(PinswitchTest, StartUpClearsThePortAfterTheSetupCallAndServesUntilStopped) {
  // Pin 7 is held high before the program starts, so clearing the latch cannot bring the port to
  // 0x00.
  controller().boards().evk7().drive_input(7, true);
  clock().at("pinswitch", 2, [&](ProgramTask&) { EXPECT_EQ(serve(get("/evk7_set", "21")).status, 204); });
  clock().stop_at("pinswitch", 25);
  expect_stopped_at(start("pinswitch", pinswitch_main), 25, "/evk7_set");
  // The read gives 0x80 after a write of 0x00, and setting pin 2 makes it 0x80 | 0x04 = 0x84. The
  // level from outside thus ends up in the latch as well.
  EXPECT_EQ(port_uses(), (std::vector<PortUse>{write(0x00), read(0x80), write(0x84)}))
      << "the pin held high from outside keeps its level";
  EXPECT_EQ(controller().boards().evk7().outputs(), 0x84);
}

TEST_F(PinswitchTest, FailedInstallEndsWithExitValueOne) {
  expect_failed_install("pinswitch", pinswitch_main, "evk7_set");
}

}  // namespace
}  // namespace qx9
