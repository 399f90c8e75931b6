/*
 * Checks over real loopback connections when HttpServer gives up on a client that is slow, silent
 * or idle, and what stopping does to open connections. The tests start from far deadlines and
 * shorten the one they look at, so the cause of a close is known. Times are measured on the
 * client's side, with a little slack below and generous room above. The fixture's seen() tells
 * which requests reached the handler.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/http/loopback_client.h"
#include "tests/http/server_fixture.h"

namespace qx9::testing {
namespace {

using ::testing::IsEmpty;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How long a test waits for something that should come much sooner, so it is reached only when the
// test is failing.
constexpr std::chrono::seconds kBound{10};
constexpr milliseconds kPace{50};
// The server's clock is its loop's, in whole milliseconds, read once a turn: a
// deadline can end that much before the client's clock says.
constexpr milliseconds kClockSlack{20};

// Short deadlines, each test giving the one it looks at its own value; the
// others are far, so they cannot be what closes the connection.
HttpServerOptions far_deadlines() {
  HttpServerOptions options;
  options.port = 0;
  options.threads = 1;
  options.head_deadline = std::chrono::seconds(60);
  options.idle_deadline = std::chrono::seconds(60);
  options.body_grace = std::chrono::seconds(60);
  return options;
}

// Sends one byte of `bytes` each kPace until the server answers or closes; the
// server's answer is what ends the wait, the pace only spaces the bytes.
void trickle(LoopbackConnection& connection, const std::string& bytes) {
  // The bytes start over when they run out, for four rounds at most, so the loop ends even if the
  // server never reacts.
  for (std::size_t i = 0; i < 4 * bytes.size(); ++i) {
    if (connection.readable_within(kPace)) return;
    connection.send(bytes.substr(i % bytes.size(), 1));
  }
}

TEST_F(HttpServerTest, AHeadSentByteByByteCannotOutliveItsDeadline) {
  HttpServerOptions options = far_deadlines();
  options.head_deadline = milliseconds(600);
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  const auto began = Clock::now();
  connection.send("GET /slow HTTP/1.1\r\n");
  // A header of about 4000 bytes at one byte each 50 ms would take over three minutes. The head is
  // thus far from complete at 600 ms, though bytes keep arriving.
  trickle(connection, std::string(4000, 'X') + ": y\r\n");
  const RawResponse response = connection.read_response();
  const auto took = Clock::now() - began;
  EXPECT_EQ(response.status, 408);
  EXPECT_EQ(response.body, "408 Request Timeout\n");
  EXPECT_GE(took, options.head_deadline - kClockSlack);
  EXPECT_LT(took, options.head_deadline + std::chrono::seconds(3)) << "the bytes extended the deadline";
  EXPECT_TRUE(connection.closed_within(kBound));
  EXPECT_TRUE(said_within("request head too slow (408): 1", kBound));
  // The handler did not run for a request whose head was never complete.
  EXPECT_THAT(seen(), IsEmpty());
}

TEST_F(HttpServerTest, ANewConnectionThatSaysNothingIsClosedWithoutAnswer) {
  HttpServerOptions options = far_deadlines();
  options.head_deadline = milliseconds(300);
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  // Not one byte was sent, so there is no request to answer with 408, and the connection just
  // ends.
  EXPECT_EQ(connection.read_to_end(kBound), "");
}

TEST_F(HttpServerTest, ABodySlowerThanTheMinimumRateGets408) {
  HttpServerOptions options = far_deadlines();
  options.body_grace = milliseconds(300);
  // One byte each 50 ms is 20 bytes per second, far below this rate, so the body fails once the
  // grace has passed.
  options.min_body_bytes_per_second = 1024;
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  connection.send("POST /form HTTP/1.1\r\nHost: c\r\nContent-Length: 4000\r\n\r\n");
  trickle(connection, std::string(4000, 'v'));
  EXPECT_EQ(connection.read_response().status, 408);
  EXPECT_TRUE(connection.closed_within(kBound));
  EXPECT_THAT(seen(), IsEmpty());
}

TEST_F(HttpServerTest, ABodyAtTheMinimumRateIsServed) {
  HttpServerOptions options = far_deadlines();
  options.body_grace = milliseconds(200);
  options.min_body_bytes_per_second = 1024;
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  // Ten pieces of 200 bytes make up the 2000 announced. Sending them takes at least 500 ms, longer
  // than the grace of 200 ms, so it is the rate that keeps the request alive.
  connection.send("POST /form HTTP/1.1\r\nHost: c\r\nContent-Length: 2000\r\n\r\n");
  // 200 bytes each 50 ms: 4 KiB/s; the server says nothing until the body is whole.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(connection.readable_within(kPace));
    connection.send(std::string(200, 'v'));
  }
  EXPECT_EQ(connection.read_response().status, 200);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].body, std::string(2000, 'v'));
}

TEST_F(HttpServerTest, AnIdleKeepAliveConnectionIsClosedAfterItsDeadline) {
  HttpServerOptions options = far_deadlines();
  // The other deadlines stay at 60 seconds, beyond kBound, so a close seen in this test comes from
  // the idle deadline.
  options.idle_deadline = milliseconds(300);
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  connection.send("GET /one HTTP/1.1\r\nHost: c\r\n\r\n");
  ASSERT_EQ(connection.read_response().status, 200);
  const auto answered = Clock::now();
  EXPECT_EQ(connection.read_to_end(kBound), "") << "closed without a 408: no request had begun";
  EXPECT_GE(Clock::now() - answered, options.idle_deadline - kClockSlack);
}

TEST_F(HttpServerTest, AHalfClosedClientIsClosedOnceAnswered) {
  const std::uint16_t port = start(far_deadlines());
  LoopbackConnection connection(port);
  connection.send("GET /last HTTP/1.1\r\nHost: c\r\n\r\n");
  // Ends only the client's sending side; the answer can still be read.
  connection.shutdown_sending();
  EXPECT_EQ(connection.read_response().body, "served /last");
  // Far sooner than any deadline.
  EXPECT_EQ(connection.read_to_end(std::chrono::seconds(5)), "");
}

TEST_F(HttpServerTest, StoppingClosesIdleConnectionsAtOnceAndFinishesRequestsInFlight) {
  const std::uint16_t port = start(far_deadlines());
  LoopbackConnection idle(port);
  idle.send("GET /one HTTP/1.1\r\nHost: c\r\n\r\n");
  ASSERT_EQ(idle.read_response().status, 200);
  LoopbackConnection busy(port);
  busy.send("POST /form HTTP/1.1\r\nHost: c\r\nContent-Length: 10\r\n\r\nabcde");
  // Five of the ten bytes are sent. The silence shows that the server is waiting for the rest, and
  // it gives the server time to take up the request before it is stopped.
  ASSERT_FALSE(busy.readable_within(milliseconds(100)));

  // stop() waits for the open request, whose last bytes are sent below, so it needs a thread of
  // its own.
  std::thread stopping([this] { server_->stop(std::chrono::seconds(5)); });
  // The idle connection ends while the other request is still incomplete, so it does not wait for
  // it.
  EXPECT_EQ(idle.read_to_end(std::chrono::seconds(2)), "");
  busy.send("fghij");
  const RawResponse answer = busy.read_response();
  EXPECT_EQ(answer.status, 200);
  // The client is told not to send another request on this connection.
  EXPECT_EQ(answer.header("connection"), "close");
  EXPECT_TRUE(busy.closed_within(kBound));
  stopping.join();
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1].body, "abcdefghij");
}

TEST_F(HttpServerTest, StoppingCutsOffWhatDoesNotFinishInTime) {
  const std::uint16_t port = start(far_deadlines());
  LoopbackConnection busy(port);
  // The empty line that ends the head is missing, so this request cannot finish by itself.
  busy.send("GET /never-ends HTTP/1.1\r\nHost: c\r\n");
  ASSERT_FALSE(busy.readable_within(milliseconds(100)));
  const auto began = Clock::now();
  server_->stop(milliseconds(300));
  const auto took = Clock::now() - began;
  // stop() uses up the 300 ms it was given, as the request stays open, and then cuts the
  // connection.
  EXPECT_GE(took, milliseconds(300) - kClockSlack);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(busy.closed_within(kBound));
}

}  // namespace
}  // namespace qx9::testing
