#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>

#include "qx9/http/http_server.h"
#include "tests/http/loopback_client.h"
#include "tests/http/server_fixture.h"

namespace qx9::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kBound{10};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: c\r\n\r\n"; }

// Lets a blocked handler go, once, however often asked.
void release(std::latch& latch) {
  if (!latch.try_wait()) latch.count_down();
}

// Set once, from any thread; waited for with a bound.
class Flag {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The server's handler blocks on /stuck until the test lets it go, and answers
// the rest at once. The latch outlives the server: a handler left running when
// the server stops still holds it.
class StuckHandlerTest : public HttpServerTest {
 protected:
  StuckHandlerTest() {
    answer_ = [release = release_, entered = entered_](const HttpRequest& request, HttpResponse& response) {
      if (request.path == "/stuck") {
        entered->set();
        release->wait();
      }
      serve_path(request, response);
    };
  }

  // Sends /stuck on `connection` and waits until its handler runs, so the worker
  // is stuck before anything else arrives (a connection it took before would be
  // stuck with it).
  void get_stuck(LoopbackConnection& connection) {
    connection.send(get("/stuck"));
    ASSERT_TRUE(entered_->wait_for(kBound)) << "the handler was not called";
  }
  // Before the server's end, which waits for the handler.
  ~StuckHandlerTest() override { release(*release_); }

  static HttpServerOptions one_worker() {
    HttpServerOptions options = any_port();
    options.threads = 1;
    return options;
  }

  std::shared_ptr<std::latch> release_ = std::make_shared<std::latch>(1);
  std::shared_ptr<Flag> entered_ = std::make_shared<Flag>();
};

TEST_F(StuckHandlerTest, AHandlerThatDoesNotReturnWithinTheDeadlineGets503AndItsConnectionCloses) {
  HttpServerOptions options = one_worker();
  options.response_deadline = milliseconds(300);
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  get_stuck(connection);
  const RawResponse answer = connection.read_response();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.header("connection"), "close");
  EXPECT_EQ(answer.header("content-type"), "text/plain");
  EXPECT_EQ(answer.header("content-length"), "60");
  EXPECT_EQ(answer.body, "503 Service Unavailable: the program did not answer in time\n");
  EXPECT_EQ(connection.read_to_end(kBound), "") << "bytes after the 503";
  release(*release_);
  // What the handler gave at last is dropped, and the server goes on.
  EXPECT_EQ(send_once(port, get("/after")).body, "served /after");
}

TEST_F(StuckHandlerTest, NewConnectionsAreServedWhileTheOnlyWorkerIsStuck) {
  HttpServerOptions options = one_worker();
  options.stuck_handler_bound = milliseconds(100);
  const std::uint16_t port = start(options);
  LoopbackConnection stuck(port);
  get_stuck(stuck);
  for (const std::string path : {"/one", "/two", "/three"}) {
    EXPECT_EQ(send_once(port, get(path)).body, "served " + path);
  }
  EXPECT_TRUE(said_within("a handler has run for 100 ms and goes on: a new worker takes new connections", kBound));
  release(*release_);
  // Its own answer, once it returns, and then the retired worker closes.
  const RawResponse late = stuck.read_response();
  EXPECT_EQ(late.body, "served /stuck");
  EXPECT_EQ(late.header("connection"), "close");
  EXPECT_TRUE(stuck.closed_within(kBound));
  EXPECT_EQ(send_once(port, get("/four")).body, "served /four");
}

TEST_F(StuckHandlerTest, AConnectionWaitingWhenTheWorkerGotStuckIsServedByItsReplacement) {
  HttpServerOptions options = one_worker();
  options.stuck_handler_bound = milliseconds(100);
  const std::uint16_t port = start(options);
  LoopbackConnection stuck(port);
  get_stuck(stuck);
  // Queued on the stuck worker's listening socket before any replacement.
  LoopbackConnection early(port);
  early.send(get("/early"));
  EXPECT_EQ(early.read_response().body, "served /early");
}

TEST(StuckHandlerStop, StopEndsWithinItsGraceWhileAHandlerNeverReturns) {
  auto gate = std::make_shared<std::latch>(1);
  Flag replaced;
  Diagnostics said([&replaced](std::string_view line) {
    if (line.find("a new worker takes new connections") != std::string_view::npos) replaced.set();
  });
  HttpServerOptions options;
  options.port = 0;
  options.threads = 1;
  HttpServer server(
      options,
      [gate](const HttpRequest& request, HttpResponse& response) {
        if (request.path == "/stuck") gate->wait();
        serve_path(request, response);
      },
      said);
  // Before the server's end, which waits for the handler, however the test ends.
  const std::unique_ptr<std::latch, void (*)(std::latch*)> let_go(gate.get(), [](std::latch* latch) { release(*latch); });
  LoopbackConnection stuck(server.port());
  stuck.send(get("/stuck"));
  // On the replacement: a connection the stuck worker took would be stuck too.
  ASSERT_TRUE(replaced.wait_for(kBound)) << "the stuck worker was not replaced";
  LoopbackConnection idle(server.port());
  idle.send(get("/idle"));
  ASSERT_EQ(idle.read_response().body, "served /idle");

  const auto began = Clock::now();
  server.stop(milliseconds(500));
  const auto took = Clock::now() - began;
  EXPECT_LT(took, milliseconds(1000)) << "stop waited for the stuck handler";
  EXPECT_TRUE(idle.closed_within(kBound));
  release(*gate);
  EXPECT_TRUE(stuck.closed_within(kBound)) << "the worker left to the handler did not end";
  // The server's end waits for that worker, so nothing it uses is gone before it.
}

TEST(StuckHandlerStop, StopSaysWhetherAHandlerOutlivedIt) {
  auto gate = std::make_shared<std::latch>(1);
  auto entered = std::make_shared<Flag>();
  Diagnostics quiet([](std::string_view) {});
  HttpServerOptions options;
  options.port = 0;
  options.threads = 1;
  HttpServer server(
      options,
      [gate, entered](const HttpRequest& request, HttpResponse& response) {
        entered->set();
        gate->wait();
        serve_path(request, response);
      },
      quiet);
  const std::unique_ptr<std::latch, void (*)(std::latch*)> let_go(gate.get(), [](std::latch* latch) { release(*latch); });
  LoopbackConnection stuck(server.port());
  stuck.send(get("/stuck"));
  ASSERT_TRUE(entered->wait_for(kBound));
  server.stop(milliseconds(100));
  EXPECT_TRUE(server.handler_outlived_stop());
  release(*gate);
  EXPECT_TRUE(stuck.closed_within(kBound));
}

}  // namespace
}  // namespace qx9::testing
