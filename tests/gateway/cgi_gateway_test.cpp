#include "qx9/gateway/cgi_gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <string>

#include "cgi/CGI.h"
#include "cgi/CGIAPI.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

char Page[16] = "page";
char Seen[128];

// Echoes what the record carries, so the filling can be read back.
void Recorder(rpCgiPtr request) {
  std::snprintf(Seen, sizeof Seen, "%d|%s|%s|%s|%s|%s|%s|%d|%s|%s|%08X", request->fHttpRequest,
                request->fPathPtr.c_str(), request->fHostPtr.c_str(), request->fRefererPtr.c_str(),
                request->fAgentPtr.c_str(), request->fLanguagePtr.c_str(), request->fArgumentBufferPtr.c_str(),
                request->fArgumentBufferLength, request->fUserNamePtr.c_str(), request->fPasswordPtr.c_str(),
                static_cast<unsigned>(*request->fRemoteIPPtr));
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
}

// Reads past its own page buffer: a fault on the chip.
void Overreader(rpCgiPtr request) {
  const FarPtr<char> page = MK_FP(Page);
  request->fResponseBufferPtr = page;
  request->fResponseBufferLength = page[sizeof Page];
}

// Answers whatever the test put into the arguments: "code type length".
void Answerer(rpCgiPtr request) {
  int code = 0, type = 0, length = 0;
  std::sscanf(request->fArgumentBufferPtr.c_str(), "%d %d %d", &code, &type, &length);
  request->fHttpResponse = static_cast<std::int16_t>(code);
  request->fDataType = static_cast<std::int16_t>(type);
  request->fResponseBufferPtr = MK_FP(Page);
  request->fResponseBufferLength = length;
}

// Forgets to give BX back.
void Careless(CPU& cpu) { cpu.bx = 0; }
// Keeps every register as it found it, working on a copy.
void Careful(CPU& cpu) {
  const CPU saved = cpu;
  const rpCgiPtr request(cpu.es, cpu.di);
  cpu.ax = cpu.ds = 0x1234;
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
  cpu = saved;
}

std::atomic<bool> release_slow{false};
std::atomic<bool> slow_entered{false};
std::atomic<bool> slow_finished{false};
void Slow(rpCgiPtr request) {
  slow_entered = true;
  while (!release_slow) std::this_thread::yield();
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
  slow_finished = true;
}

class CgiGatewayTest : public testing::SimulatedController {
 protected:
  // Installs the functions as a program and serves during its first pass.
  void serving(std::function<void()> during) {
    clock().at("probe", 1, [&](ProgramTask&) { during(); });
    within_program([] {
      static CGI_Entry entries[5];
      entries[0] = {MK_FP("record"), CGI_METHOD_POST, FP_CODE(Recorder)};
      entries[1] = {MK_FP("fault"), CGI_METHOD_GET, FP_CODE(Overreader)};
      entries[2] = {MK_FP("answer"), CGI_METHOD_GET, FP_CODE(Answerer)};
      entries[3] = {MK_FP("careless"), CGI_METHOD_GET, FP_CODE(Careless)};
      entries[4] = {MK_FP("careful"), CGI_METHOD_GET, FP_CODE(Careful)};
      for (int i = 0; i < 5; ++i) {
        REGS regs{};
        SREGS segregs{};
        regs.h.ah = i >= 3 && i <= 4 ? CGI_INSTALL_REGISTER_STYLE : CGI_INSTALL;
        regs.x.dx = FP_SEG(MK_FP(entries[i]));
        regs.x.si = FP_OFF(MK_FP(entries[i]));
        int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
        ASSERT_EQ(regs.x.dx, CGI_SUCCESS);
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
    const CgiGateway::Probe probe{nullptr, &after};
    EXPECT_EQ(serve(request, &probe), (testing::Answer{204, "", ""}));
    EXPECT_STREQ(Seen, "3|/record|127.0.0.1:8080|http://ref/|curl/7|de|a=1&b=2|7|||C0A80001");
    EXPECT_EQ(std::int32_t{after.fResponseBufferLength}, 0) << "code 6 sends nothing, whatever the buffer fields say";
  });
}

TEST_F(CgiGatewayTest, ARequestsSegmentsAreGoneAfterItsCall) {
  serving([&] {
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
  EXPECT_TRUE(said.starts_with("qx9: probe: Overreader for /fault: general protection fault at ")) << said;
  EXPECT_TRUE(said.ends_with(":0010: access: past the end of static array (16 bytes)")) << said;
}

TEST_F(CgiGatewayTest, AnswersByCodeAndDataType) {
  struct Case {
    const char* arguments;
    int status;
    const char* content_type;
    const char* body;
  };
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
  clock().at("probe", 1, [&](ProgramTask&) {
    call = serve_async(get("/slow"));
    while (!slow_entered) std::this_thread::yield();
    // The call goes on until the removal has taken the entry out and waits.
    releaser = std::thread([&] {
      while (controller().cgi().installed_count() != 0) std::this_thread::yield();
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
    EXPECT_EQ(CGI_Delete(entry.PathPtr), 0);
    EXPECT_TRUE(slow_finished) << "the removal returned while the call was still running";
  });
  releaser.join();
  EXPECT_EQ(call.get().status, 204);
}

}  // namespace
}  // namespace qx9
