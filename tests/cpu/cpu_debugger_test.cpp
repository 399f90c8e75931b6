// A 16-bit program on a simulated controller with a debugger on a socket pair:
// each fault of a CGI function stops in the debugger at the faulting instruction
// with its signal, and continuing answers the request as without one.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <mutex>

#include "qx9/cpu/dos_program_file.h"
#include "tests/cpu/cpu_test_files.h"
#include "tests/cpu/gdb_test_client.h"
#include "tests/support/simulated_controller.h"

namespace qx9::testing {
namespace {

class CpuDebuggerTest : public SimulatedController {
 protected:
  // faults.com, serving, with the debugger's client attached and the program let go.
  ProgramTask& start_debugged() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client_ = std::make_unique<GdbTestClient>(pair[1]);
    std::unique_ptr<CpuExecutable> program = read_dos_program(program_path("faults.com"));
    program->debug_with(std::make_unique<GdbLink>(pair[0]));
    ProgramTask& task = controller().start(std::move(program), {}, [](std::string_view) {});
    EXPECT_EQ(client_->reply(), "T05thread:1;") << "before the first instruction";
    client_->resume_with("c");
    await_that([&] { return controller().cgi().installed_count() >= 9; }, "faults.com installs its 9 entries");
    return task;
  }
  GdbTestClient& client() { return *client_; }

 private:
  std::unique_ptr<GdbTestClient> client_;
};

// eip as the `p` packet gives it: little-endian hex of CS * 16 + IP.
std::string linear_pc(FarAddress at) {
  const std::uint32_t linear = std::uint32_t{at.segment} * 16 + at.offset;
  return fmt::format("{:02x}{:02x}{:02x}00", linear & 0xFF, (linear >> 8) & 0xFF, linear >> 16);
}

TEST_F(CpuDebuggerTest, AFaultingFunctionStopsAtItsFaultWithItsSignalThenAnswers500) {
  ProgramTask& task = start_debugged();
  const Answer failed{500, "text/plain", "500 Internal Server Error: the CGI function failed\n"};
  struct Case {
    const char* path;
    const char* stop;
    FarAddress at;
  };
  const Case cases[] = {
      {"/invalid", "T04thread:1;", {0x1404, 0x0184}},
      {"/divide", "T08thread:1;", {0x1404, 0x0188}},
      {"/write", "T0bthread:1;", {0x1404, 0x0192}},
      {"/jump", "T0bthread:1;", {0xE000, 0x0000}},
      {"/spin", "T05thread:1;", {0x1404, 0x01A0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::future<Answer> answer = std::async(std::launch::async, [&] { return serve(get(c.path)); });
    EXPECT_EQ(client().reply(), c.stop);
    EXPECT_EQ(client().ask("p8"), linear_pc(c.at));
    client().resume_with("c");
    EXPECT_EQ(answer.get(), failed);
  }
  EXPECT_EQ(serve(get("/alive")), (Answer{200, "text/html", "<HTML><BODY>alive</BODY></HTML>"}));
  task.request_stop();
  EXPECT_EQ(client().reply(), "W82");
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
}

TEST_F(CpuDebuggerTest, AKillInsideACallFailsItAndEndsTheProgram) {
  ProgramTask& task = start_debugged();
  std::future<Answer> answer = std::async(std::launch::async, [&] { return serve(get("/invalid")); });
  EXPECT_EQ(client().reply(), "T04thread:1;");
  client().resume_with("k");
  EXPECT_EQ(answer.get().status, 500);
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  EXPECT_EQ(diagnostics().back(), "qx9: faults.com: stack-style function at 1404:0184 for /invalid: killed by the debugger");
}

}  // namespace
}  // namespace qx9::testing
