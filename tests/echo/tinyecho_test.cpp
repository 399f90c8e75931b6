/*
 * Drives tinyecho on the simulated controller through a normal run, a failed install, a failed
 * removal, a stop from outside and a series of requests. The fixture takes a snapshot of the
 * interrupt vectors before a program starts; the tests of the exit routine overwrite vectors
 * during the run and compare them with that snapshot afterwards. Callbacks are registered with the
 * clock before tinyecho starts and act while it runs. The last test takes the installed function
 * out of a running tinyecho, wraps it in Forgetful and installs the wrapper under another path to
 * show that a changed register is detected.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cgi/CGI.h"
#include "cgi/resident_program.h"
#include "tests/support/simulated_controller.h"

int tinyecho_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

const std::string kHead =
    "<HTML><HEAD><TITLE>KORRIN CGI g++ example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
    "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI g++ example1</H1><HR size=0></CENTER><FONT "
    "FACE=\"Courier\" SIZE=+2><P>Browser request: <BR>";
const std::string kTail =
    "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights reserved.</EM></BODY></HTML>";
const std::string kStartLine = "Starting CGI example1    (GNU g++ " __VERSION__ ")\r\n";
constexpr std::size_t kLongestPage = 1023;  // the page buffer less its NUL

// Vectors that tinyecho's exit routine has to put back. The test of that routine overwrites each
// of them, so a vector added here is checked without further changes.
const int kRestoredVectors[] = {0x00, 0x02, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x75};

// Does nothing; its address serves as a vector value that differs from the one found at startup.
void StrayRoutine(CPU&) {}

// A CGI service call with DX:SI = the address, as the programs make it; DX after it.
std::uint16_t cgi_call(std::uint8_t function, FarPtr<const void> address) {
  return static_cast<std::uint16_t>(cgi_service_call(function, address));
}

// Holds "cgimini" for GET, so tinyecho's install of it fails.
CGI_Entry squatter;
void SquatterFunction(rpCgiPtr request) { request->fHttpResponse = CGI_RESPONSE_NO_PAGE; }
// Installs its entry and then waits in an endless loop, so the path stays taken until the test
// calls request_stop. The install result is not looked at here; the test waits for the installed
// count instead.
int squatter_main(int, char*[]) {
  squatter = {MK_FP("cgimini"), CGI_METHOD_GET, FP_CODE(SquatterFunction)};
  cgi_call(CGI_INSTALL, MK_FP(squatter));
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  for (;;) int86(TASK_SERVICE_INT, &regs, &regs);
}

// tinyecho's CGI function as installed, and a copy of it that leaves one register
// (or the flags) changed.
InterruptRoutine tinyecho_function;
// Selects the field Forgetful spoils; null makes it pass tinyecho's result through unchanged.
std::uint16_t CpuState::*forgotten = nullptr;
void Forgetful(CPU& cpu) {
  tinyecho_function(cpu);
  // Flipping a bit in each byte changes the field whatever it holds, for example 0x1234 becomes
  // 0x1335. Storing a constant could happen to match the right value and go unnoticed.
  if (forgotten != nullptr) cpu.*forgotten ^= 0x0101;
}

class TinyechoTest : public testing::SimulatedController {
 protected:
  // The vectors as every program finds them at its start.
  std::array<FarCode, 256> startup_ = controller().vectors().snapshot();
};

TEST_F(TinyechoTest, ConsoleOfAWholeRun) {
  EXPECT_EQ(run_to_end("tinyecho", tinyecho_main), (testing::WholeRun{0, 120, kStartLine + "Exit program\r\n", {}}));
}

TEST_F(TinyechoTest, InstallFailureHaltsWithOne) {
  auto& squatter_task = start("squatter", squatter_main);
  // Without this wait tinyecho could reach its install first and succeed, and the squatter would
  // be the one refused.
  testing::await_that([&] { return controller().cgi().installed_count() != 0; }, "an entry is installed");
  auto& task = start("tinyecho", tinyecho_main);
  EXPECT_EQ(task.join(), 1);
  // No wait at all: the program halts before it enters its waiting loop.
  EXPECT_EQ(task.waits(), 0u);
  EXPECT_EQ(visible(console()), visible(kStartLine + "Installing CGI function cgimini failed --> exit Program\r\n"));
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"qx9: tinyecho: install of \"cgimini\" refused: already "
                                                    "installed for this method"});
  squatter_task.request_stop();
}

// The halt after the failure line runs the exit routine, which puts the vector back.
TEST_F(TinyechoTest, RemovalFailureHaltsWithOneThroughTheExitRoutine) {
  // At wait 120 the waiting is over but the program has not yet removed its entry. Deleting the
  // entry here makes tinyecho's own removal fail, and the stray vector shows whether the exit
  // routine still ran.
  clock().at("tinyecho", 120, [](ProgramTask&) {
    setvect(0x75, FP_CODE(StrayRoutine));
    EXPECT_EQ(cgi_call(CGI_DELETE, MK_FP("cgimini")), CGI_SUCCESS);
  });
  auto& task = start("tinyecho", tinyecho_main);
  EXPECT_EQ(task.join(), 1);
  EXPECT_EQ(task.waits(), 120u);
  EXPECT_EQ(visible(console()), visible(kStartLine + "Removing cgimini failed\r\n"));
  EXPECT_EQ(controller().vectors().get(0x75), startup_[0x75]);
}

TEST_F(TinyechoTest, ExitRoutinePutsBackTheSavedVectorsAndEnablesInterrupts) {
  const FarCode stray = code_address(controller().code(), StrayRoutine, "StrayRoutine");
  // If both addresses were equal, the comparison after the run would pass even when nothing had
  // been restored.
  ASSERT_NE(stray, startup_[0x23]);
  clock().at("tinyecho", 60, [&](ProgramTask&) {
    for (int vector : kRestoredVectors) setvect(vector, stray);
    // Leaves interrupts off in the middle of the run, so that finding them enabled at the end is
    // the work of the exit path.
    disable();
  });
  auto& task = start("tinyecho", tinyecho_main);
  EXPECT_EQ(task.join(), 0);
  for (int vector : kRestoredVectors) {
    SCOPED_TRACE(vector);
    EXPECT_EQ(controller().vectors().get(vector), startup_[static_cast<std::size_t>(vector)]);
  }
  EXPECT_TRUE(task.interrupts_enabled());
}

TEST_F(TinyechoTest, StoppedFromOutsideItStillPutsTheVectorsBack) {
  // The vector is changed before the stop is requested, so there is something to restore when the
  // program is ended early, long before its 120 waits are over.
  clock().at("tinyecho", 5, [](ProgramTask& task) {
    setvect(0x23, FP_CODE(StrayRoutine));
    task.request_stop();
  });
  auto& task = start("tinyecho", tinyecho_main);
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  EXPECT_EQ(controller().vectors().get(0x23), startup_[0x23]);
  EXPECT_EQ(visible(console()), visible(kStartLine)) << "no removal or exit line";
}

struct PageCase {
  const char* name;
  testing::Request request;
  std::int16_t method;            // as the record carries it
  std::int32_t argument_length;   // what the record claims
  std::string lines;              // between head and tail
};

testing::Request request(std::string host, std::string arguments) {
  testing::Request data;
  data.path = "/cgimini";
  data.host = std::move(host);
  data.query = std::move(arguments);
  return data;
}

// `before`, then as much of `text` as still fits a page of the longest length.
std::string filled(const std::string& before, const std::string& text, const std::string& after = "") {
  return before + text.substr(0, kLongestPage - (kHead + before + after + kTail).size()) + after;
}

TEST_F(TinyechoTest, PagesListTheRequest) {
  // The head as stored, with the markup that closes its line, fits its buffer.
  ASSERT_LE(kHead.size(), 255u);
  const std::string host = "127.0.0.1:8080";
  const std::string lines = "<P><BR>Url:   /cgimini<BR>Method:   1<BR>Host: " + host;
  // Makes the whole page exactly 1023 characters long. The case with "Z" appended would need 1024,
  // so it expects the same page with the "Z" dropped.
  const std::string fitting(kLongestPage - (kHead + lines + "<BR>Arguments: " + kTail).size(), 'a');
  const std::string long_host(700, 'h'), long_arguments(700, 'a');
  // Some claimed lengths are deliberately wrong, such as 7 for no arguments and 0 for arguments
  // that fill the page. The expected pages follow the text itself, so a function that relied on
  // the length would fail.
  const PageCase cases[] = {
      {"GET with arguments", request(host, "x=1"), CGI_METHOD_GET, 3, lines + "<BR>Arguments: x=1"},
      {"no arguments, whatever the length says", request(host, ""), CGI_METHOD_GET, 7,
       lines + "<BR>No arguments<BR>"},
      {"method 3 as plain decimal", request("qx9", "a=%41+b"), CGI_METHOD_POST, 7,
       "<P><BR>Url:   /cgimini<BR>Method:   3<BR>Host: qx9<BR>Arguments: a=%41+b"},
      {"negative method, empty host", request("", "q"), -12, 1,
       "<P><BR>Url:   /cgimini<BR>Method:   -12<BR>Host: <BR>Arguments: q"},
      {"arguments that fill the page exactly", request(host, fitting), CGI_METHOD_GET, 0,
       lines + "<BR>Arguments: " + fitting},
      {"one argument byte more is cut", request(host, fitting + "Z"), CGI_METHOD_GET, 0,
       lines + "<BR>Arguments: " + fitting},
      {"long arguments are cut", request(host, long_arguments), CGI_METHOD_GET, 700,
       filled(lines + "<BR>Arguments: ", long_arguments)},
      {"a long host leaves no room for the arguments", request(long_host, long_arguments), CGI_METHOD_GET, 700,
       filled("<P><BR>Url:   /cgimini<BR>Method:   1<BR>Host: ", long_host, "<BR>Arguments: ")},
  };
  clock().at("tinyecho", 1, [&](ProgramTask&) {
    for (const PageCase& c : cases) {
      SCOPED_TRACE(c.name);
      rpCgi before{}, after{};
      // The entry serves GET only: other methods reach the page through the record.
      const testing::Probe probe{[&](rpCgi& sent) {
                                      sent.fHttpRequest = c.method;
                                      sent.fArgumentBufferLength = c.argument_length;
                                      sent.fDataType = CGI_DATA_WML;
                                      // Copied last, after the probe's own changes, so that it
                                      // equals what the function receives.
                                      before = sent;
                                    },
                                    &after};
      const testing::Answer answer = serve(c.request, &probe);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.content_type, "text/html") << "the data type is set back to HTML";
      EXPECT_EQ(visible(answer.body), visible(kHead + c.lines + kTail));
      EXPECT_LE(answer.body.size(), kLongestPage);
      EXPECT_EQ(int{after.fResponseBufferLength}, static_cast<int>(answer.body.size()));
      EXPECT_EQ(int{after.fHttpResponse}, CGI_RESPONSE_PAGE);
      // The four fields the function may write are taken over from the result. The byte comparison
      // below then fails on a change to anything else in the record.
      before.fHttpResponse = after.fHttpResponse;
      before.fDataType = after.fDataType;
      before.fResponseBufferPtr = after.fResponseBufferPtr;
      before.fResponseBufferLength = after.fResponseBufferLength;
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "no other field is touched";
    }
  });
  EXPECT_EQ(start("tinyecho", tinyecho_main).join(), 0);
  EXPECT_TRUE(diagnostics().empty()) << "every register came back";
}

// The server checks the nine registers and the flags after each call: the same
// function, with any one of them left changed, answers 500 and is named.
TEST_F(TinyechoTest, AFunctionThatForgetsARegisterIsCaught) {
  clock().at("tinyecho", 1, [&](ProgramTask&) {
    const auto call = controller().cgi().begin_call("cgimini", CGI_METHOD_GET);
    ASSERT_TRUE(call.has_value());
    // Fetched while tinyecho's entry is installed and kept in a global, because Forgetful is a
    // plain function without captures and runs after tinyecho has ended.
    tinyecho_function = static_cast<const CodeEntry*>(call->function().handle)->interrupt_routine;
  });
  EXPECT_EQ(start("tinyecho", tinyecho_main).join(), 0);
  // The ASSERT in the callback leaves just the callback, so the test itself has to stop here when
  // no function was obtained.
  ASSERT_TRUE(tinyecho_function);

  struct Register {
    const char* name;
    std::uint16_t CpuState::*field;
  };
  const Register registers[] = {{"AX", &CpuState::ax}, {"BX", &CpuState::bx}, {"CX", &CpuState::cx},
                                {"DX", &CpuState::dx}, {"SI", &CpuState::si}, {"DI", &CpuState::di},
                                {"BP", &CpuState::bp}, {"DS", &CpuState::ds}, {"ES", &CpuState::es},
                                {"flags", &CpuState::flags}};
  within_program(
      [&] {
        static CGI_Entry entry;
        entry = {MK_FP("forgetful"), CGI_METHOD_GET, FP_CODE(Forgetful)};
        // Forgetful takes the CPU state instead of a request pointer, hence the register style
        // install rather than the CGI_INSTALL used by the squatter.
        ASSERT_EQ(cgi_call(CGI_INSTALL_REGISTER_STYLE, MK_FP(entry)), CGI_SUCCESS);

        // The unspoiled call comes first: it shows that the wrapper alone causes no error, so each
        // later 500 is due to the flipped field.
        forgotten = nullptr;
        const testing::Answer page = serve(get("/forgetful"));
        EXPECT_EQ(page.status, 200) << "the function as it is gives everything back";
        EXPECT_TRUE(page.body.starts_with(kHead));
        for (const Register& reg : registers) {
          SCOPED_TRACE(reg.name);
          forgotten = reg.field;
          EXPECT_EQ(serve(get("/forgetful")).status, 500);
          // Diagnostics accumulate over the calls, so the newest one belongs to the register just
          // tried.
          const std::vector<std::string> said = diagnostics();
          ASSERT_FALSE(said.empty());
          EXPECT_TRUE(said.back().starts_with(std::string("qx9: forgetful: Forgetful for /forgetful: returned with ") +
                                              reg.name + " = "))
              << said.back();
        }
        // One message per spoiled field and none for the first, unspoiled call.
        EXPECT_EQ(diagnostics().size(), std::size(registers));

        EXPECT_EQ(cgi_call(CGI_DELETE, entry.PathPtr), CGI_SUCCESS);
      },
      "forgetful");
}

}  // namespace
}  // namespace qx9
