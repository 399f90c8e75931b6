/*
 * A handler that defers its answer returns with nothing sent, and these tests check what the
 * client then sees when the answer comes later, too late or not at all. The fixture's handler runs
 * on a server thread and stores each deferred answer under a mutex. The test thread collects it by
 * index, completes it, and reads the raw response from a loopback connection. A request therefore
 * has to be sent before its answer is asked for, and the answer has to be completed or expire
 * before a response can be read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/loopback_client.h"
#include "tests/http/server_fixture.h"
#include "tests/support/await.h"

namespace qx9::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::chrono::seconds kBound{10};
// 60 bytes with the newline, which is the content-length the deadline test expects.
constexpr std::string_view kTooLate = "503 Service Unavailable: the program did not answer in time\n";

// A response as one text, its headers in order of name, without the Date.
std::string whole(const RawResponse& response) {
  std::string text = std::to_string(response.status) + "\n";
  for (const auto& [name, value] : response.headers) {
    // The Date differs from one run to the next, so keeping it would make exact comparison
    // impossible.
    if (name != "date") text += name + ": " + value + "\n";
  }
  return text + "\n" + response.body;
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: c\r\n\r\n"; }

// A server whose /later... requests are answered later, by the test, and the
// rest at once.
class DeferredAnswerTest : public HttpServerTest {
 protected:
  DeferredAnswerTest() {
    // Set in the constructor, so it is in place before a test calls start().
    answer_ = [this](const HttpRequest& request, HttpResponse& response) {
      if (!request.path.starts_with("/later")) return serve_path(request, response);
      std::shared_ptr<DeferredAnswer> answer = response.defer();
      // A failure here leaves the handler, not the test. Nothing is stored then, so the test goes
      // on to fail in answer() when its wait runs out.
      ASSERT_NE(answer, nullptr);
      EXPECT_TRUE(answer->wanted());
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      taken_.notify_all();
    };
  }

  static HttpServerOptions one_worker() {
    HttpServerOptions options = any_port();
    options.threads = 1;
    return options;
  }

  // The n-th deferred answer, once its handler has taken it.
  std::shared_ptr<DeferredAnswer> answer(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Index n exists once more than n answers are stored: answer(0) needs one. The predicate is
    // checked before waiting, so asking again for an answer already taken returns at once.
    if (!taken_.wait_for(lock, kBound, [&] { return answers_.size() > n; })) {
      ADD_FAILURE() << "no deferred answer " << n << " within " << kBound.count() << " s";
      return nullptr;
    }
    return answers_[n];
  }

 private:
  std::mutex mutex_;
  std::condition_variable taken_;
  std::vector<std::shared_ptr<DeferredAnswer>> answers_;
};

// Whether `answer` stops being wanted within `bound`: the front end says so on
// its own thread, with nothing to wait on but the flag itself.
bool unwanted_within(const DeferredAnswer& answer, std::chrono::milliseconds bound) {
  return Heard::await_until([&] { return !answer.wanted(); }, std::chrono::steady_clock::now() + bound);
}

TEST_F(DeferredAnswerTest, AnAnswerCompletedOnAnotherThreadIsSentWhole) {
  const std::uint16_t port = start();
  LoopbackConnection connection(port);
  connection.send(get("/later"));
  const std::shared_ptr<DeferredAnswer> later = answer(0);
  ASSERT_NE(later, nullptr);
  std::thread elsewhere([&] { EXPECT_TRUE(later->complete(200, "text/html", "<p>given later</p>")); });
  elsewhere.join();
  // The read comes after the join, so the whole answer was given by a thread that has already
  // ended. Its body is 18 bytes long.
  EXPECT_EQ(whole(connection.read_response()),
            "200\nconnection: keep-alive\ncontent-length: 18\ncontent-type: text/html\nserver: qx9\n\n<p>given later</p>");
  EXPECT_FALSE(later->wanted());
  EXPECT_FALSE(later->complete(200, "text/html", "twice")) << "an answer is given once";
}

TEST_F(DeferredAnswerTest, TheConnectionServesTheNextRequestAfterADeferredAnswer) {
  const std::uint16_t port = start();
  LoopbackConnection connection(port);
  connection.send(get("/later"));
  ASSERT_NE(answer(0), nullptr);
  answer(0)->complete(204, "", "");
  // A 204 carries no content-length, and without one a read would go on to the end of a connection
  // that stays open. Reading it as an answer to HEAD stops after the headers.
  EXPECT_EQ(whole(connection.read_response(/*to_head=*/true)), "204\nconnection: keep-alive\nserver: qx9\n\n");
  connection.send(get("/now"));
  EXPECT_EQ(whole(connection.read_response()), "200\nconnection: keep-alive\ncontent-length: 11\ncontent-type: text/plain\nserver: qx9\n\nserved /now");
}

TEST_F(DeferredAnswerTest, APipelinedRequestWaitsForTheDeferredAnswerBeforeIt) {
  // With one worker, the same thread has to hold back /next and still notice the completion of
  // /later.
  const std::uint16_t port = start(one_worker());
  LoopbackConnection connection(port);
  connection.send(get("/later") + get("/next"));
  ASSERT_NE(answer(0), nullptr);
  // Nothing at all may arrive yet, neither /later's answer nor /next's. A slow machine cannot make
  // this fail wrongly, since the first answer is not completed until the next line.
  EXPECT_FALSE(connection.readable_within(milliseconds(100))) << "answered out of order";
  answer(0)->complete(200, "text/plain", "first");
  EXPECT_EQ(connection.read_response().body, "first");
  EXPECT_EQ(connection.read_response().body, "served /next");
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1].path, "/next");
}

TEST_F(DeferredAnswerTest, HeadIsAnsweredLaterWithoutItsBody) {
  const std::uint16_t port = start();
  LoopbackConnection connection(port);
  connection.send("HEAD /later HTTP/1.1\r\nHost: c\r\n\r\n");
  ASSERT_NE(answer(0), nullptr);
  answer(0)->complete(200, "text/plain", "not sent");
  // The length is that of the body given, 8 bytes for "not sent", though the body itself stays
  // behind.
  EXPECT_EQ(whole(connection.read_response(/*to_head=*/true)),
            "200\nconnection: keep-alive\ncontent-length: 8\ncontent-type: text/plain\nserver: qx9\n\n");
  // A body sent after all would be read as the start of this answer.
  connection.send(get("/after"));
  EXPECT_EQ(connection.read_response().body, "served /after");
}

TEST_F(DeferredAnswerTest, AClientGoneBeforeTheAnswerIsNotAnswered) {
  const std::uint16_t port = start();
  auto connection = std::make_unique<LoopbackConnection>(port);
  connection->send(get("/later"));
  const std::shared_ptr<DeferredAnswer> later = answer(0);
  ASSERT_NE(later, nullptr);
  connection.reset();
  // The server learns of the close in its own time. Completing before that could still be
  // accepted, so the flag is awaited first.
  EXPECT_TRUE(unwanted_within(*later, kBound)) << "the client's going unseen";
  EXPECT_FALSE(later->complete(200, "text/plain", "nobody reads this"));
  // The worker goes on.
  EXPECT_EQ(send_once(port, get("/now")).body, "served /now");
}

TEST_F(DeferredAnswerTest, AnAnswerNotGivenWithinTheDeadlineIs503AndTheConnectionCloses) {
  HttpServerOptions options = one_worker();
  // Short enough to pass quickly, while the client's read waits far longer than this for the 503.
  options.response_deadline = milliseconds(300);
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  connection.send(get("/later"));
  const std::shared_ptr<DeferredAnswer> later = answer(0);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(whole(connection.read_response()),
            "503\nconnection: close\ncontent-length: 60\ncontent-type: text/plain\nserver: qx9\n\n" +
                std::string(kTooLate));
  EXPECT_TRUE(connection.closed_within(kBound));
  EXPECT_FALSE(later->wanted());
  EXPECT_FALSE(later->complete(200, "text/plain", "too late"));
  // The line ends in a count, 1 for the single request that ran out of time.
  EXPECT_TRUE(said_within("handler did not answer within the response deadline (503): 1", kBound));
}

TEST_F(DeferredAnswerTest, StoppingTheServerEndsAnAnswerStillAwaited) {
  const std::uint16_t port = start(one_worker());
  LoopbackConnection connection(port);
  connection.send(get("/later"));
  const std::shared_ptr<DeferredAnswer> later = answer(0);
  ASSERT_NE(later, nullptr);
  // The answer is still pending here, so the stop has to end the connection without it.
  server_->stop(milliseconds(200));
  EXPECT_TRUE(connection.closed_within(kBound));
  EXPECT_FALSE(later->complete(200, "text/plain", "after the end"));
  // The test's shared pointer keeps the answer alive after its server is destroyed, and completing
  // it must still be a plain refusal.
  server_.reset();
  EXPECT_FALSE(later->complete(200, "text/plain", "after the server"));
}

TEST(DeferredAnswerWithoutServer, AnAnswerWithoutAConnectionCannotBeDeferred) {
  HttpResponse response;
  // A response built by hand belongs to no connection, so there is nowhere to send a later answer
  // and the caller gets null.
  EXPECT_EQ(response.defer(), nullptr);
  EXPECT_FALSE(response.is_deferred());
}

}  // namespace
}  // namespace qx9::testing
