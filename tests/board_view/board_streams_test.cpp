#include "qx9/board_view/board_streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stream whose backlog the test sets, as the front end would tell it.
class HeldStream final : public EventStream {
 public:
  using EventStream::send;
  bool send(SharedBytes) override { return !cut_; }
  StreamBacklog backlog() const override { return backlog_; }
  bool open() const override { return !cut_; }
  void close() override { cut_ = true; }
  void cut() override { cut_ = true; }
  bool wait_closed(milliseconds) override { return cut_; }

  StreamBacklog backlog_;
  bool cut_ = false;
};

// Lends a fresh stream to each response.
class StreamLender final : public HttpResponse::Lender {
 public:
  char* allocate(std::size_t size) override {
    memory_.emplace_back(size);
    return memory_.back().data();
  }
  std::shared_ptr<EventStream> open_event_stream() override {
    streams.push_back(std::make_shared<HeldStream>());
    return streams.back();
  }
  std::shared_ptr<DeferredAnswer> defer() override { return nullptr; }

  std::vector<std::shared_ptr<HeldStream>> streams;

 private:
  std::vector<std::vector<char>> memory_;
};

class BoardStreamsTest : public testing::SimulatedController {
 protected:
  static constexpr std::size_t kMaxUnsent = 64 * 1024;
  static constexpr milliseconds kStalledAfter{1000};

  BoardStreams::Opened open() {
    HttpResponse response(lender);
    return streams.open(response);
  }

  StreamLender lender;
  BoardModel model{controller(), milliseconds(0)};
  BoardStreams streams{model, {1, kMaxUnsent, kStalledAfter}};
};

// With the one stream taken, a new client gets it only if the stream's client is
// behind: its socket full with more than the bound waiting, or anything waiting
// for stalled_after. Events that wait for a worker busy elsewhere are no client's
// fault, however many.
TEST_F(BoardStreamsTest, OnlyAClientThatIsBehindMakesRoom) {
  struct Case {
    const char* name;
    std::size_t bytes;
    milliseconds waited;
    bool client_full;
    bool makes_room;
  };
  const Case cases[] = {
      {"more than the bound, for a full socket", kMaxUnsent + 1, milliseconds(10), true, true},
      {"more than the bound, for a busy server", kMaxUnsent + 1, milliseconds(10), false, false},
      {"the bound, for a full socket", kMaxUnsent, milliseconds(10), true, false},
      {"a little, for stalled_after", 100, kStalledAfter, false, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ASSERT_EQ(open(), BoardStreams::Opened::kOpened);
    HeldStream& first = *lender.streams.back();
    first.backlog_ = {each.bytes, Clock::now() - each.waited, each.client_full};
    EXPECT_EQ(open(), each.makes_room ? BoardStreams::Opened::kOpened : BoardStreams::Opened::kFull);
    EXPECT_EQ(first.cut_, each.makes_room);
    // Room for the next case.
    for (const std::shared_ptr<HeldStream>& stream : lender.streams) stream->cut();
  }
}

}  // namespace
}  // namespace qx9
