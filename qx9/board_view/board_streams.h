// The board view's event streams, fair under a flood of clients that never read.
//
// Every event is framed once and queued for each stream as the same bytes. A new
// client gets the last whole state the model gave and every event since, the
// same bytes again; the model makes a new whole state only once the events since
// the last one come to kSnapshotEvents bytes, so a thousand clients arriving at
// once cost it a few states, not a thousand.
//
// A client that has let more than max_unsent wait for longer than stalled_after
// is stalled, and cut off. When every stream is taken, the one stalled longest
// (its oldest unsent event the oldest, then the most unsent bytes) among those
// that have more than max_unsent waiting for a client whose socket takes no
// more, or anything for stalled_after, is cut to make room for a new client. A
// client that takes its events as they come is never cut, even while its events
// wait for a busy server: with every stream's client keeping up, a new one is
// refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qx9/board_view/board_model.h"
#include "qx9/http/http_handler.h"

namespace qx9 {

class BoardStreams {
 public:
  static constexpr std::size_t kSnapshotEvents = 64 * 1024;

  struct Limits {
    unsigned max_streams;
    std::size_t max_unsent;
    std::chrono::milliseconds stalled_after;
  };
  enum class Opened { kOpened, kFull, kNoStream };

  // The model must outlive the streams.
  BoardStreams(BoardModel& model, Limits limits) : model_(model), limits_(limits) {}
  BoardStreams(const BoardStreams&) = delete;
  BoardStreams& operator=(const BoardStreams&) = delete;

  // Opens the response's stream for a new client: a whole state first, then every
  // event the model tells.
  Opened open(HttpResponse& response);

 private:
  using Clock = std::chrono::steady_clock;
  struct Stream {
    std::shared_ptr<EventStream> stream;
    bool hears = false;  // has had a whole state, and hears every event after it
  };
  // The last whole state the model told, and every event since.
  struct Snapshot {
    SharedBytes state;
    std::vector<SharedBytes> since;
    std::size_t since_bytes = 0;
  };

  bool tell(const std::string& event);  // false once no stream is left
  void take_state(const std::string& state);
  bool catch_up_locked(EventStream& stream) const;  // from the snapshot
  bool stalled(const StreamBacklog& backlog, Clock::time_point now) const;
  bool make_room_locked();
  static SharedBytes framed(const std::string& event);

  BoardModel& model_;
  const Limits limits_;
  std::mutex mutex_;  // taken under the model's lock, never the other way round
  std::vector<Stream> streams_;
  bool teller_ = false;  // a listener of the model tells every stream
  std::optional<Snapshot> snapshot_;  // while the teller tells
};

}  // namespace qx9
