// A debugger's end never strands its program: Debian's gdb killed (SIGKILL) or
// ended (SIGTERM) while gdb16 is stopped, while it serves with a breakpoint set,
// and while a request waits at that breakpoint. Every time the breakpoints go
// with gdb, the program runs on, and the requests are answered. (The stub's
// tests show watchpoints going the same way.)
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>

#include "tests/cpu/debugged_run.h"
#include "tests/e2e/launcher_process.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

const std::string kPage = "<HTML><BODY>from gdb16</BODY></HTML>";

enum class State { kStopped, kRunning, kAtBreakpoint };

struct Case {
  const char* name;
  int signal;
  State state;
};

class GdbDisconnectTest : public ::testing::TestWithParam<Case> {};

TEST_P(GdbDisconnectTest, TheProgramRunsOnWithoutTheBreakpointsAndServes) {
  const Case& c = GetParam();
  DebuggedRun run("serve");
  // A breakpoint on the page function and, for the stopped case, on the main
  // routine's way to its service loop.
  const std::unique_ptr<Subprocess> gdb = run.start_gdb(
      std::string("break *($cs * 16 + 0x103)\n") + (c.state == State::kStopped ? "break *($cs * 16 + 0x1a6)\n" : "") +
      "continue\n"
      "continue\n");
  std::future<HttpReply> held;
  if (c.state == State::kStopped) {
    gdb->read_until([&] { return gdb->out().find("Breakpoint 2, ") != std::string::npos; });
  } else {
    EXPECT_EQ(run.qx9().console("serving\r\n"), "gdb16: serving\r\n");
  }
  if (c.state == State::kAtBreakpoint) {
    held = std::async(std::launch::async, [&] { return http_request(run.qx9().url() + "gdb16"); });
    gdb->read_until([&] { return gdb->out().find("Breakpoint 1, ") != std::string::npos; });
  }
  gdb->signal(c.signal);
  gdb->wait();
  if (held.valid()) {
    const HttpReply reply = held.get();
    EXPECT_EQ(reply.status, 200) << "the request that waited at the breakpoint";
    EXPECT_EQ(reply.body, kPage);
  }
  for (int i = 0; i < 2; ++i) {
    const HttpReply reply = http_request(run.qx9().url() + "gdb16");
    EXPECT_EQ(reply.status, 200) << "request " << i << " after gdb's end; " << run.qx9().diagnostics();
    EXPECT_EQ(reply.body, kPage);
  }
  EXPECT_EQ(run.qx9().console("serving\r\n"), "gdb16: serving\r\n");
  run.qx9().interrupt();
  EXPECT_EQ(run.qx9().wait(), 130);
  EXPECT_EQ(run.qx9().diagnostics(), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, GdbDisconnectTest,
                         ::testing::Values(Case{"KilledWhileStopped", SIGKILL, State::kStopped},
                                           Case{"KilledWhileRunning", SIGKILL, State::kRunning},
                                           Case{"KilledAtABreakpointWithARequest", SIGKILL, State::kAtBreakpoint},
                                           Case{"TerminatedWhileStopped", SIGTERM, State::kStopped},
                                           Case{"TerminatedWhileRunning", SIGTERM, State::kRunning},
                                           Case{"TerminatedAtABreakpointWithARequest", SIGTERM,
                                                State::kAtBreakpoint}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qx9::testing
