// A 16-bit program on a simulated controller with a debugger on a socket pair:
// each fault of a CGI function stops in the debugger at the faulting instruction
// with its signal, and continuing answers the request as without one; a
// watchpoint sees a function's accesses and changes nothing it does.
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
  // Stops the running program with the stop byte, as Ctrl-C in gdb does.
  void interrupt() {
    client_->send_raw("\x03");
    EXPECT_EQ(client_->reply(), "T02thread:1;");
  }
  // The answer of a call the resumed program serves. A call that faults stops in
  // the debugger instead: that stop is a failure, and the call is let go.
  Answer answer_of(std::future<Answer>& answer) {
    if (answer.wait_for(GdbTestClient::kBound) != std::future_status::ready) {
      ADD_FAILURE() << "stopped in the debugger: " << client_->reply();
      client_->resume_with("c");
    }
    return answer.get();
  }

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

// /alive (1404:01AB) is PUSH BP, MOV BP,SP, LES BX,[BP+6] (the record's address
// that the server pushed, at 0300:0FFC), CALL, POP BP, RETF 4.
TEST_F(CpuDebuggerTest, AWatchpointSeesAFunctionsReadsAndLeavesItsFarReturnAlone) {
  ProgramTask& task = start_debugged();
  const Answer alive{200, "text/html", "<HTML><BODY>alive</BODY></HTML>"};
  EXPECT_EQ(serve(get("/alive")), alive);
  // Set once the function's code has run, a watchpoint sees that code's reads.
  interrupt();
  EXPECT_EQ(client().ask("Z3,3ffc,4"), "OK");
  client().resume_with("c");
  std::future<Answer> answer = std::async(std::launch::async, [&] { return serve(get("/alive")); });
  EXPECT_EQ(client().reply(), "T05rwatch:3ffc;thread:1;");
  EXPECT_EQ(client().ask("p8"), linear_pc({0x1404, 0x01B1})) << "after LES";
  client().resume_with("c");
  EXPECT_EQ(answer_of(answer), alive);
  // With a watchpoint nothing touches and a stop inside, the far return comes back
  // to the server.
  interrupt();
  EXPECT_EQ(client().ask("z3,3ffc,4"), "OK");
  EXPECT_EQ(client().ask("Z2,600,1"), "OK");
  EXPECT_EQ(client().ask("Z0,141ee,1"), "OK");
  client().resume_with("c");
  answer = std::async(std::launch::async, [&] { return serve(get("/alive")); });
  EXPECT_EQ(client().reply(), "T05swbreak:;thread:1;");
  EXPECT_EQ(client().ask("z0,141ee,1"), "OK");  // as gdb steps off it
  client().resume_with("c");
  EXPECT_EQ(answer_of(answer), alive);
  interrupt();
  EXPECT_EQ(client().ask("z2,600,1"), "OK");
  client().resume_with("c");
  EXPECT_EQ(serve(get("/alive")), alive) << "without a watchpoint";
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
