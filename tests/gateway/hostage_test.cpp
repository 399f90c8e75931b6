// A program whose CGI function never returns, beside reqecho, behind the real
// front end with one worker: the server does not become its hostage.
#include <gtest/gtest.h>

#include <latch>
#include <utility>
#include <string>

#include "cgi/CGI.h"
#include "cgi/CGIAPI.h"
#include "qx9/gateway/web_server.h"
#include "qx9/runtime/program_registry.h"
#include "tests/http/loopback_client.h"
#include "tests/support/await.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9::testing {
namespace {

std::latch* release_stall = nullptr;
char FinePage[] = "<HTML>fine</HTML>";

void Stall(rpCgiPtr request) {
  release_stall->wait();
  request->fHttpResponse = CGI_RESPONSE_NO_PAGE;
}
void Fine(rpCgiPtr request) {
  request->fHttpResponse = CGI_RESPONSE_PAGE;
  request->fResponseBufferPtr = MK_FP(FinePage);
  request->fResponseBufferLength = sizeof FinePage - 1;
}

// Installs "stall" and "fine", then waits until stopped.
int staller_main(int, char*[]) {
  static CGI_Entry stall{MK_FP("stall"), CGI_METHOD_GET, FP_CODE(Stall)};
  static CGI_Entry fine{MK_FP("fine"), CGI_METHOD_GET, FP_CODE(Fine)};
  if (CGI_Install(MK_FP(stall)) != 0 || CGI_Install(MK_FP(fine)) != 0) return 1;
  for (;;) {
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    regs.x.bx = 1000;
    int86(TASK_SERVICE_INT, &regs, &regs);
  }
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: qx9\r\n\r\n"; }

TEST(HostageTest, ANativeFunctionThatNeverReturnsHoldsNeitherTheServerNorTheOtherPrograms) {
  std::latch release(1);
  release_stall = &release;
  CapturedDiagnostics said;
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(), said.sink());
  // Let go however the test ends, before the controller waits for its programs,
  // or a failed assertion leaves the call stuck.
  struct Release {
    std::latch& latch;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) latch.count_down();
    }
    ~Release() { now(); }
  } release_at_end{release};
  const ConsoleSink quiet = [](std::string_view) {};
  controller.start("staller", staller_main, {}, quiet);
  const ProgramEntry* reqecho = find_program("reqecho");
  ASSERT_NE(reqecho, nullptr);
  controller.start("reqecho", reqecho->main, {}, quiet);
  ASSERT_TRUE(await_that([&] { return controller.cgi().installed_count() == 3; }, "both programs serve"));

  HttpServerOptions options;
  options.port = 0;
  options.threads = 1;
  options.response_deadline = std::chrono::milliseconds(300);
  options.stuck_handler_bound = std::chrono::milliseconds(50);
  WebServer server(controller, options);
  LoopbackConnection stuck(server.port());
  stuck.send(get("/stall"));
  const std::vector<std::string> expected = {
      "qx9: http: a handler has run for 50 ms and goes on: a new worker takes new connections",
      "qx9: staller: Stall has not returned within 300 ms; its calls are answered 503 until it does"};
  // Stuck before the others arrive, as a connection it took before would be
  // stuck with it.
  ASSERT_TRUE(await_that([&] { return !said.lines().empty(); }, "the stuck worker is replaced"));
  // New connections and the other program go on: the only worker is replaced.
  for (const std::string path : {"/example1", "/index.htm", "/example1?a=1"})
    EXPECT_EQ(send_once(server.port(), get(path)).status, 200) << path;
  const RawResponse late = stuck.read_response();
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(late.body, "503 Service Unavailable: the program did not answer in time\n");
  ASSERT_TRUE(await_that([&] { return said.lines().size() == expected.size(); }, "the late call is said"));
  // Its program's other function waits behind it: refused at once, not queued.
  const RawResponse refused = send_once(server.port(), get("/fine"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "503 Service Unavailable: the program did not answer in time\n");
  EXPECT_EQ(send_once(server.port(), get("/example1")).status, 200);
  EXPECT_EQ(said.lines(), expected);

  release_at_end.now();
  ASSERT_TRUE(await_that([&] { return send_once(server.port(), get("/fine")).status == 200; },
                         "the program serves again once its call returned"));
  server.stop(std::chrono::milliseconds(500));
  controller.stop_all();
}

}  // namespace
}  // namespace qx9::testing
