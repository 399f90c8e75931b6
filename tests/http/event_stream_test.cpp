/*
 * These tests hold both ends of a server-sent event stream: the server's EventStream, stored by
 * the handler, and the raw client connection that receives its chunks. Each subscription waits
 * until its stream is stored, so clients subscribed one after another match streams 0, 1 and so
 * on. The tests then send through the stream and compare the unchunked bytes, or let one side
 * stall, leave, close or stop and check that the other side notices. Streams are shared pointers,
 * so they can still be questioned after their connection has ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/http/loopback_client.h"
#include "tests/support/await.h"
#include "tests/http/server_fixture.h"

namespace qx9::testing {
namespace {

constexpr std::chrono::seconds kBound{10};

// The chunks of a chunked body, joined; the raw text must be whole chunks.
std::string unchunked(std::string raw) {
  std::string data;
  while (!raw.empty()) {
    const std::size_t line_end = raw.find("\r\n");
    // The size is hexadecimal and leaves out the framing. For "3\r\n:\n\n\r\n" line_end is 1 and
    // size 3, so the data starts at 3 and 1 + 2 + 3 + 2 = 8 characters are erased. The closing
    // "0\r\n\r\n" adds no data and erases 5.
    const std::size_t size = std::stoul(raw.substr(0, line_end), nullptr, 16);
    data += raw.substr(line_end + 2, size);
    raw.erase(0, line_end + 2 + size + 2);
  }
  return data;
}

// A server whose /events opens a stream and hands it to the test.
class EventStreamTest : public HttpServerTest {
 protected:
  EventStreamTest() {
    answer_ = [this](const HttpRequest&, HttpResponse& response) {
      std::shared_ptr<EventStream> stream = response.open_event_stream();
      std::lock_guard lock(mutex_);
      streams_.push_back(std::move(stream));
      opened_.notify_all();
    };
  }

  // Connects a client and waits for its stream's head and opening comment.
  std::unique_ptr<LoopbackConnection> subscribe(std::uint16_t port) {
    auto client = std::make_unique<LoopbackConnection>(port);
    // Counted before the request goes out. Counted afterwards, it could already include the new
    // stream, and the wait below would never be satisfied.
    const std::size_t before = stream_count();
    client->send("GET /events HTTP/1.1\r\nHost: c\r\n\r\n");
    // The stream has no content-length, so an ordinary read would wait for the connection to end.
    // This one stops at the headers and leaves the chunks for later reads.
    const RawResponse head = client->read_response(/*to_head=*/true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream");
    EXPECT_FALSE(head.has_header("content-length"));
    EXPECT_EQ(unchunked(client->receive_until(":\n\n\r\n")), ":\n\n");
    std::unique_lock lock(mutex_);
    // Having the head does not prove that the handler has stored the stream yet, and stream(i)
    // does not wait: it throws if the index is missing.
    EXPECT_TRUE(opened_.wait_for(lock, kBound, [&] { return streams_.size() > before; }));
    return client;
  }

  std::shared_ptr<EventStream> stream(std::size_t i) {
    std::lock_guard lock(mutex_);
    return streams_.at(i);
  }

 private:
  std::size_t stream_count() {
    std::lock_guard lock(mutex_);
    return streams_.size();
  }

  std::mutex mutex_;
  std::condition_variable opened_;
  std::vector<std::shared_ptr<EventStream>> streams_;
};

TEST_F(EventStreamTest, TwoClientsEachGetWhatIsSentToThem) {
  const std::uint16_t port = start();
  const auto first = subscribe(port);
  const auto second = subscribe(port);
  ASSERT_NE(stream(0), nullptr);
  ASSERT_NE(stream(1), nullptr);

  EXPECT_TRUE(stream(0)->send("data: one\n\n"));
  EXPECT_TRUE(stream(1)->send("data: two\n\n"));
  EXPECT_TRUE(stream(0)->send("data: three\n\n"));

  EXPECT_EQ(unchunked(first->receive_until("three\n\n\r\n")), "data: one\n\ndata: three\n\n");
  EXPECT_EQ(unchunked(second->receive_until("two\n\n\r\n")), "data: two\n\n");
  EXPECT_TRUE(stream(0)->open());
}

TEST_F(EventStreamTest, AClientThatNeverReadsNeverBlocksTheSender) {
  const std::uint16_t port = start();
  const auto sleeper = subscribe(port);
  // 64 KiB a piece, so the loop's cap of 4096 pieces is 256 MiB. Reaching it would mean that the
  // queue has no useful limit.
  const std::string piece(64 * 1024, 'x');
  // Past the kernel's buffers the queue fills; then the client is cut off.
  int sent = 0;
  while (sent < 4096 && stream(0)->send(piece)) ++sent;
  EXPECT_LT(sent, 4096) << "never reported the client too far behind";
  // The refusal lasts: even a small event is turned down once the client has fallen too far
  // behind.
  EXPECT_FALSE(stream(0)->send("data: more\n\n"));
  EXPECT_TRUE(stream(0)->wait_closed(kBound));
  EXPECT_TRUE(sleeper->closed_within(kBound));
}

TEST_F(EventStreamTest, TheBacklogIsWhatWaitsForTheClientAndSharedBytesGoToEach) {
  const std::uint16_t port = start();
  const auto first = subscribe(port);
  const auto second = subscribe(port);
  const SharedBytes event = std::make_shared<const std::string>("data: both\n\n");
  EXPECT_TRUE(stream(0)->send(event));
  EXPECT_TRUE(stream(1)->send(event));
  EXPECT_EQ(unchunked(first->receive_until("both\n\n\r\n")), "data: both\n\n");
  EXPECT_EQ(unchunked(second->receive_until("both\n\n\r\n")), "data: both\n\n");
  // The client can have the bytes before the server has updated its count, so the backlog is
  // polled instead of read once.
  await_that([&] { return stream(0)->backlog().bytes == 0; }, "the first stream's event is written");
  EXPECT_EQ(stream(0)->backlog().waiting_since, std::nullopt);
}

TEST_F(EventStreamTest, AStalledClientIsCutOffWithAWriteUnderWay) {
  const std::uint16_t port = start();
  const auto sleeper = subscribe(port);
  // Far past what the sockets hold: a write waits for a client that never reads.
  const auto before = std::chrono::steady_clock::now();
  // Each piece is 65530 bytes, so the 48 sent below come to about 3 MB, and each must still be
  // accepted.
  const SharedBytes piece = std::make_shared<const std::string>(std::string(64 * 1024 - 8, 'x') + "\n\n");
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(stream(0)->send(piece)) << i;
  sleeper->receive_until("xxxxxxxxxxxxxxxx");  // the first write is under way
  const StreamBacklog backlog = stream(0)->backlog();
  // More than 32 of the 48 pieces must still be waiting, so the sockets may have taken fewer than
  // 16, about 1 MB.
  EXPECT_GT(backlog.bytes, 32 * piece->size()) << "the sockets hold little of it";
  ASSERT_TRUE(backlog.waiting_since.has_value());
  EXPECT_GE(*backlog.waiting_since, before);
  // Unlike close(), which lets queued events out first, this must not wait for the unfinished
  // write, as the client may never read it.
  stream(0)->cut();
  EXPECT_FALSE(stream(0)->open());
  EXPECT_FALSE(stream(0)->send(piece));
  EXPECT_TRUE(sleeper->closed_within(kBound));
}

TEST_F(EventStreamTest, AClientThatGoesAwayIsClosed) {
  const std::uint16_t port = start();
  auto leaver = subscribe(port);
  leaver.reset();
  // The server finds out on its own thread, so the send below is tried after the stream is known
  // to be closed.
  EXPECT_TRUE(stream(0)->wait_closed(kBound));
  EXPECT_FALSE(stream(0)->send("data: late\n\n"));
}

TEST_F(EventStreamTest, TheOwnerEndsTheStream) {
  const std::uint16_t port = start();
  const auto client = subscribe(port);
  EXPECT_TRUE(stream(0)->send("data: last\n\n"));
  stream(0)->close();
  EXPECT_FALSE(stream(0)->send("data: after\n\n"));
  // The event sent before close() still arrives, followed by the empty chunk that ends the body.
  // The refused one leaves no trace.
  EXPECT_EQ(unchunked(client->receive_until("0\r\n\r\n")), "data: last\n\n");
  EXPECT_TRUE(client->closed_within(kBound));
}

TEST_F(EventStreamTest, StoppingTheServerClosesOpenStreams) {
  const std::uint16_t port = start();
  const auto first = subscribe(port);
  const auto second = subscribe(port);
  server_->stop(std::chrono::seconds(2));
  // Raw pointers, because an initializer list copies its elements and a unique_ptr cannot be
  // copied.
  for (const auto& client : {first.get(), second.get()}) {
    // No event was sent, so the ending chunk must be the next thing each client receives.
    EXPECT_EQ(client->receive_until("0\r\n\r\n"), "0\r\n\r\n");
    EXPECT_TRUE(client->closed_within(kBound));
  }
  EXPECT_FALSE(stream(0)->send("data: after\n\n"));
  EXPECT_FALSE(stream(1)->open());
}

TEST(EventStreamWithoutServer, AnAnswerWithoutAConnectionOpensNone) {
  HttpResponse response;
  // With no connection to stream over, opening returns null and leaves the response an ordinary
  // one.
  EXPECT_EQ(response.open_event_stream(), nullptr);
  EXPECT_FALSE(response.is_event_stream());
}

}  // namespace
}  // namespace qx9::testing
