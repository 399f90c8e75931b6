/*
 * Runs small CGI functions inside a simulated program and checks what the gateway makes of them:
 * the answer, the diagnostics, the refusals and the waiting. The test's fixture installs the
 * functions from the program's main routine, and the test body then sends its requests from a
 * clock callback while that routine sits in a task wait. Functions and tests share state through
 * process-wide variables: a text buffer for the record's fields, atomics for the overlap count and
 * for steering the slow call. Requests go inside the serving callback; most diagnostics are
 * compared after it, when the program has finished.
 */
#include "qx9/gateway/cgi_gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <string>

#include "cgi/CGI.h"
#include "cgi/CGIAPI.h"
#include "cgi/resident_program.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

// Sixteen bytes, "page" followed by twelve zeros. The size matters to the tests: a length of 17
// must be refused, and index 16 is the offset 0010 in the fault's message.
char Page[16] = "page";
char Seen[128];

// Echoes what the record carries, so the filling can be read back.
void Recorder(rpCgiPtr request) {
  // The bars keep empty fields visible: with no user name and no password, a length of 7 is
  // followed by "|||" and then the address. The address is printed as eight hex digits, so
  // 0xC0A80001 reads C0A80001.
  std::snprintf(Seen, sizeof Seen, "%d|%s|%s|%s|%s|%s|%s|%d|%s|%s|%08X", request->fHttpRequest,
                request->fPathPtr.c_str(), request->fHostPtr.c_str(), request->fRefererPtr.c_str(),
                request->fAgentPtr.c_str(), request->fLanguagePtr.c_str(), request->fArgumentBufferPtr.c_str(),
                request->fArgumentBufferLength, request->fUserNamePtr.c_str(), request->fPasswordPtr.c_str(),
                static_cast<unsigned>(*request->fRemoteIPPtr));
  // Answered as 204 with no body, which the tests take as the sign that a function ran to its end.
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
}

// Reads past its own page buffer: a fault on the chip.
void Overreader(rpCgiPtr request) {
  const FarPtr<char> page = MK_FP(Page);
  request->fResponseBufferPtr = page;
  // Index 16 is the first byte past the array. The read itself faults, so this assignment never
  // completes and the call ends as a 500.
  request->fResponseBufferLength = page[sizeof Page];
}

// Answers whatever the test put into the arguments: "code type length".
void Answerer(rpCgiPtr request) {
  // Numbers missing from the arguments stay zero. "0 16 2" gives code 0, type 16 and length 2, so
  // the body is "pa".
  int code = 0, type = 0, length = 0;
  std::sscanf(request->fArgumentBufferPtr.c_str(), "%d %d %d", &code, &type, &length);
  request->fHttpResponse = static_cast<std::int16_t>(code);
  request->fDataType = static_cast<std::int16_t>(type);
  request->fResponseBufferPtr = MK_FP(Page);
  // Passed on unchecked, so that lengths such as 17 and -1 reach the gateway, which has to refuse
  // them.
  request->fResponseBufferLength = length;
}

// Forgets to give BX back.
void Careless(CPU& cpu) { cpu.bx = 0; }
// Keeps every register as it found it, working on a copy.
void Careful(CPU& cpu) {
  // Taken before anything changes and put back as the last step; the gateway compares the
  // registers on return, so what happens to AX and DS in between does not count.
  const CPU saved = cpu;
  const rpCgiPtr request(cpu.es, cpu.di);
  cpu.ax = cpu.ds = 0x1234;
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
  cpu = saved;
}

// Writes into a string literal: on the chip's protected-mode model, a fault.
void ConstantWriter(rpCgiPtr request) {
  // The cast takes the const away so that the write compiles; the refusal comes when the byte is
  // written, and the line after it is not reached.
  far_cast<char>(MK_FP("x"))[0] = 'X';
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
}

// Calls what only a main routine may call; each answers whatever the call leaves.
void Remover(rpCgiPtr request) {
  // Turned round on purpose: the refusal, -1, gives 204, while a removal that went through would
  // give a page instead.
  request->fHttpResponse = CGI_Delete(MK_FP("remover")) == -1 ? CGI_RESPONSE_NO_PAGE : CGI_RESPONSE_PAGE;
}
void Waiter(rpCgiPtr) {
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  int86(TASK_SERVICE_INT, &regs, &regs);
}
void Ender(rpCgiPtr) { dos_exit(3); }

// Counts the calls inside it at once; the program takes one call at a time.
std::atomic<int> inside{0};
std::atomic<int> most_inside{0};
void Counted(rpCgiPtr request) {
  const int now = ++inside;
  // Raises the maximum without losing another thread's higher value. With now 2 and seen 1 it
  // stores 2; if another thread stored 3 first, the failed exchange reloads seen as 3 and the loop
  // ends.
  for (int seen = most_inside; now > seen && !most_inside.compare_exchange_weak(seen, now);) {
  }
  // Stretches the call so that overlapping calls would meet inside it; the fence keeps the empty
  // loop from being optimised away.
  for (int spin = 0; spin < 1000; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
  --inside;
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
}

// These flags outlive a test, so the later tests that use the slow function clear the first two
// before they serve.
std::atomic<bool> release_slow{false};
std::atomic<bool> slow_entered{false};
std::atomic<bool> slow_finished{false};
void Slow(rpCgiPtr request) {
  slow_entered = true;
  testing::await_that([&] { return release_slow.load(); }, "the test releases the slow call");
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
  // Set last, so a true value means the function's work is over.
  slow_finished = true;
}

class CgiGatewayTest : public testing::SimulatedController {
 protected:
  // Installs the functions as a program and serves during its first pass.
  void serving(std::function<void()> during) {
    // Set before the program starts, so the callback is in place when the main routine reaches its
    // wait, with the functions already installed.
    clock().at("probe", 1, [&](ProgramTask&) { during(); });
    within_program([] {
      struct Planned {
        FarPtr<const char> path;
        std::int16_t method;
        FarCode function;
        std::uint8_t install;
      };
      // Eleven entries; the test of refused calls expects exactly this count, so a new row changes
      // it there too.
      const Planned planned[] = {
          {MK_FP("record"), CGI_METHOD_POST, FP_CODE(Recorder), CGI_INSTALL},
          {MK_FP("fault"), CGI_METHOD_GET, FP_CODE(Overreader), CGI_INSTALL},
          {MK_FP("answer"), CGI_METHOD_GET, FP_CODE(Answerer), CGI_INSTALL},
          {MK_FP("careless"), CGI_METHOD_GET, FP_CODE(Careless), CGI_INSTALL_REGISTER_STYLE},
          {MK_FP("careful"), CGI_METHOD_GET, FP_CODE(Careful), CGI_INSTALL_REGISTER_STYLE},
          {MK_FP("constant"), CGI_METHOD_GET, FP_CODE(ConstantWriter), CGI_INSTALL},
          {MK_FP("remover"), CGI_METHOD_GET, FP_CODE(Remover), CGI_INSTALL},
          {MK_FP("waiter"), CGI_METHOD_GET, FP_CODE(Waiter), CGI_INSTALL},
          {MK_FP("ender"), CGI_METHOD_GET, FP_CODE(Ender), CGI_INSTALL},
          {MK_FP("counted"), CGI_METHOD_GET, FP_CODE(Counted), CGI_INSTALL},
          {MK_FP("slow"), CGI_METHOD_GET, FP_CODE(Slow), CGI_INSTALL},
      };
      // Static, so the far pointers handed over at installation do not point into a finished stack
      // frame.
      static CGI_Entry entries[std::size(planned)];
      for (std::size_t i = 0; i < std::size(planned); ++i) {
        entries[i] = {planned[i].path, planned[i].method, planned[i].function};
        // A failed assertion leaves only this lambda: the wait and the removals below are then
        // skipped.
        ASSERT_EQ(cgi_service_call(planned[i].install, MK_FP(entries[i])), std::int16_t{CGI_SUCCESS});
      }
      REGS regs{};
      regs.h.ah = TASK_WAIT;
      int86(TASK_SERVICE_INT, &regs, &regs);
      for (const CGI_Entry& entry : entries) CGI_Delete(entry.PathPtr);
    });
  }
};

TEST_F(CgiGatewayTest, FillsEveryFieldOfTheRecord) {
  serving([&] {
    testing::Request request = post("/record", "a=1&b=2");
    request.referer = "http://ref/";
    request.user_agent = "curl/7";
    request.accept_language = "de";
    request.client_ipv4 = 0xC0A80001;
    rpCgi after{};
    const testing::Probe probe{nullptr, &after};
    EXPECT_EQ(serve(request, &probe), (testing::Answer{204, "", ""}));
    // The leading 3 is what the record holds for a POST, and 7 is the length of "a=1&b=2".
    EXPECT_STREQ(Seen, "3|/record|127.0.0.1:8080|http://ref/|curl/7|de|a=1&b=2|7|||C0A80001");
    EXPECT_EQ(std::int32_t{after.fResponseBufferLength}, 0) << "code 6 sends nothing, whatever the buffer fields say";
  });
}

TEST_F(CgiGatewayTest, ARequestsSegmentsAreGoneAfterItsCall) {
  serving([&] {
    // Counted after the installations, so only segments mapped for the calls themselves can make a
    // difference.
    const std::size_t before = controller().segments().mapped_count();
    for (const char* path : {"/fault", "/careful", "/answer"}) serve(get(path, "0 0 4"));
    EXPECT_EQ(controller().segments().mapped_count(), before) << "also after a fault";
  });
}

TEST_F(CgiGatewayTest, FaultAnswers500AndTheServerGoesOn) {
  serving([&] {
    const testing::Answer fault = serve(get("/fault"));
    EXPECT_EQ(fault.status, 500);
    EXPECT_EQ(serve(post("/record", "")).status, 204);
    EXPECT_EQ(serve(get("/fault")).status, 500);
  });
  ASSERT_EQ(diagnostics().size(), 2u);
  const std::string said = diagnostics()[0];
  // Checked in two halves because the segment between them is not fixed; the offset 0010 is 16,
  // the size of the page buffer.
  EXPECT_TRUE(said.starts_with("qx9: probe: Overreader for /fault: general protection fault at ")) << said;
  EXPECT_TRUE(said.ends_with(":0010: access: past the end of static array (16 bytes)")) << said;
}

TEST_F(CgiGatewayTest, AWriteIntoAConstantIsAFault) {
  serving([&] {
    EXPECT_EQ(serve(get("/constant")).status, 500);
    EXPECT_EQ(serve(post("/record", "")).status, 204) << "the server goes on";
  });
  ASSERT_EQ(diagnostics().size(), 1u);
  const std::string said = diagnostics()[0];
  EXPECT_TRUE(said.starts_with("qx9: probe: ConstantWriter for /constant: general protection fault at ")) << said;
  EXPECT_TRUE(said.ends_with(":0000: access: write to read-only static array")) << said;
}

// What only the main routine may do, a CGI function is refused: on the server's
// thread, while the main routine waits.
TEST_F(CgiGatewayTest, CallsOnlyAMainRoutineMayMakeAreRefused) {
  // Two kinds of refusal: the removal returns -1 and its function goes on to answer, while the
  // wait and the program end break the call off with a 500.
  serving([&] {
    EXPECT_EQ(serve(get("/remover")).status, 204) << "the removal answered -1";
    EXPECT_EQ(serve(get("/waiter")).status, 500);
    EXPECT_EQ(serve(get("/ender")).status, 500);
    EXPECT_EQ(controller().cgi().installed_count(), 11u) << "the remover is still installed";
  });
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                               "qx9: probe: removal of \"remover\" refused: called from a CGI function",
                               "qx9: probe: Waiter for /waiter: probe: task wait called from a CGI function",
                               "qx9: probe: Ender for /ender: probe: program end called from a CGI function"}));
}

TEST_F(CgiGatewayTest, CallsOfOneProgramNeverOverlap) {
  serving([&] {
    std::vector<std::future<std::vector<int>>> servers;
    for (int thread = 0; thread < 4; ++thread) {
      servers.push_back(std::async(std::launch::async, [&] {
        std::vector<int> statuses;
        for (int i = 0; i < 2000; ++i) statuses.push_back(serve_here(get("/counted")).status);
        return statuses;
      }));
    }
    for (auto& server : servers) EXPECT_EQ(server.get(), std::vector<int>(2000, 204));
  });
  // Exactly 1: a 0 would mean that the function never ran, a 2 that two of the 8000 calls
  // overlapped.
  EXPECT_EQ(most_inside.load(), 1);
}

TEST_F(CgiGatewayTest, AnswersByCodeAndDataType) {
  struct Case {
    const char* arguments;
    int status;
    const char* content_type;
    const char* body;
  };
  // A null body is not compared. The four rows that expect 500 leave one diagnostic each, hence
  // the count at the end.
  const Case cases[] = {
      {"0 0 4", 200, "text/html", "page"},
      {"0 16 2", 200, "text/vnd.wap.wml", "pa"},
      {"0 0 0", 200, "text/html", ""},
      {"6 0 4", 204, "", ""},
      {"1 0 4", 500, "text/plain", nullptr},
      {"0 3 4", 500, "text/plain", nullptr},
      {"0 0 17", 500, "text/plain", nullptr},
      {"0 0 -1", 500, "text/plain", nullptr},
  };
  serving([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments);
      const testing::Answer answer = serve(get("/answer", c.arguments));
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.content_type, c.content_type);
      if (c.body != nullptr) {
        EXPECT_EQ(answer.body, c.body);
      }
    }
  });
  EXPECT_EQ(diagnostics().size(), 4u);
}

TEST_F(CgiGatewayTest, RegisterStyleFunctionMustGiveEveryRegisterBack) {
  serving([&] {
    EXPECT_EQ(serve(get("/careful")).status, 204);
    EXPECT_EQ(serve(get("/careless")).status, 500);
  });
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0], "qx9: probe: Careless for /careless: returned with BX = 0x0000, entered with 0x2B2B");
}

TEST_F(CgiGatewayTest, RemovalWaitsForTheCallInProgress) {
  std::future<testing::Answer> call;
  std::thread releaser;
  // Installs its single entry itself instead of using the fixture's table: the callback must
  // return with the call still running, and the releaser waits for an installed count of zero.
  clock().at("probe", 1, [&](ProgramTask&) {
    call = serve_async(get("/slow"));
    testing::await_that([&] { return slow_entered.load(); }, "the slow call has begun");
    // The call goes on until the removal has taken the entry out and waits.
    releaser = std::thread([&] {
      testing::await_that([&] { return controller().cgi().installed_count() == 0; }, "the entries are removed");
      release_slow = true;
    });
  });
  within_program([&] {
    static CGI_Entry entry;
    entry = {MK_FP("slow"), CGI_METHOD_GET, FP_CODE(Slow)};
    CGI_Install(MK_FP(entry));
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    int86(TASK_SERVICE_INT, &regs, &regs);
    // Must block here: the entry goes first, which lets the releaser free the slow call, and only
    // then may the removal return.
    EXPECT_EQ(CGI_Delete(entry.PathPtr), 0);
    EXPECT_TRUE(slow_finished) << "the removal returned while the call was still running";
  });
  releaser.join();
  EXPECT_EQ(call.get().status, 204);
}

TEST_F(CgiGatewayTest, ACallIntoABusyProgramIsQueuedAndAnsweredWhenTheProgramIsFree) {
  slow_entered = release_slow = false;
  serving([&] {
    std::future<testing::Answer> slow = serve_async(get("/slow"));
    testing::await_that([&] { return slow_entered.load(); }, "the slow call has begun");
    // The server's thread is not held: the call waits in the program's queue.
    std::future<testing::Answer> queued = serve_deferrable(get("/answer", "0 0 4"));
    // A wait of zero only looks: the answer must still be outstanding, as the slow call has not
    // been released.
    EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release_slow = true;
    EXPECT_EQ(queued.get(), (testing::Answer{200, "text/html", "page"}));
    EXPECT_EQ(slow.get().status, 204);
    EXPECT_EQ(serve_deferrable(get("/answer", "0 0 2")).get(), (testing::Answer{200, "text/html", "pa"}))
        << "a free program is called at once";
  });
  EXPECT_EQ(diagnostics(), std::vector<std::string>{});
}

TEST_F(CgiGatewayTest, ACallPastItsDeadlineIsSaidAndItsProgramsCallsGet503UntilItReturns) {
  slow_entered = release_slow = false;
  use_call_deadline(std::chrono::milliseconds(50));
  const std::string said = "qx9: probe: Slow has not returned within 50 ms; its calls are answered 503 until it does";
  serving([&] {
    std::future<testing::Answer> slow = serve_async(get("/slow"));
    // The next request has to come after this message; before the deadline it would be queued
    // instead of refused.
    testing::await_that([&] { return !diagnostics().empty(); }, "the late call is said");
    EXPECT_EQ(diagnostics(), std::vector<std::string>{said});
    EXPECT_EQ(serve_deferrable(get("/answer", "0 0 4")).get(),
              (testing::Answer{503, "text/plain", "503 Service Unavailable: the program did not answer in time\n"}));
    release_slow = true;
    // The late call still delivers its own 204, and waiting for it ensures that the program is
    // free for the next request.
    EXPECT_EQ(slow.get().status, 204);
    EXPECT_EQ(serve_deferrable(get("/answer", "0 0 4")).get(), (testing::Answer{200, "text/html", "page"}))
        << "served again once the late call returned";
  });
  EXPECT_EQ(diagnostics(), std::vector<std::string>{said}) << "said once";
}

}  // namespace
}  // namespace qx9
