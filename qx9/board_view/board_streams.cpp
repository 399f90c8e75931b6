#include "qx9/board_view/board_streams.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qx9 {

SharedBytes BoardStreams::framed(const std::string& event) {
  return std::make_shared<const std::string>("data: " + event + "\n\n");
}

bool BoardStreams::stalled(const StreamBacklog& backlog, Clock::time_point now) const {
  return backlog.waiting_since && now - *backlog.waiting_since >= limits_.stalled_after;
}

BoardStreams::Opened BoardStreams::open(HttpResponse& response) {
  std::shared_ptr<EventStream> stream;
  bool tells_all = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [](const Stream& each) { return !each.stream->open(); });
    if (streams_.size() >= limits_.max_streams && !make_room_locked()) return Opened::kFull;
    stream = response.open_event_stream();
    if (!stream) return Opened::kNoStream;
    if (teller_ && snapshot_) {
      streams_.push_back({stream, catch_up_locked(*stream)});
      return Opened::kOpened;
    }
    streams_.push_back({stream, false});
    tells_all = !teller_;
    teller_ = true;
  }
  // The model tells a whole state under its lock, as it tells every event, so
  // whoever starts from it hears the next event and each after, none lost or told
  // twice. The first stream's listener stays to tell every stream what comes,
  // until none is left; without a stream the model tells no one.
  model_.listen([this, tells_all, first = true](const std::string& event) mutable {
    if (!std::exchange(first, false)) return tell(event);
    take_state(event);
    return tells_all;
  });
  return Opened::kOpened;
}

// A new whole state: every stream that waits for one starts from it.
void BoardStreams::take_state(const std::string& state) {
  std::lock_guard lock(mutex_);
  snapshot_ = Snapshot{framed(state), {}, 0};
  for (Stream& each : streams_) {
    if (!each.hears) each.hears = catch_up_locked(*each.stream);
  }
}

bool BoardStreams::catch_up_locked(EventStream& stream) const {
  if (!stream.send(snapshot_->state)) return false;
  for (const SharedBytes& event : snapshot_->since) {
    if (!stream.send(event)) return false;
  }
  return true;
}

bool BoardStreams::tell(const std::string& event) {
  std::lock_guard lock(mutex_);
  std::erase_if(streams_, [](const Stream& each) { return !each.stream->open(); });
  if (streams_.empty()) {
    teller_ = false;
    snapshot_.reset();
    return false;
  }
  const SharedBytes bytes = framed(event);
  if (snapshot_) {
    snapshot_->since.push_back(bytes);
    snapshot_->since_bytes += bytes->size();
    if (snapshot_->since_bytes > kSnapshotEvents) snapshot_.reset();
  }
  const Clock::time_point now = Clock::now();
  for (const Stream& each : streams_) {
    if (!each.hears || !each.stream->send(bytes)) continue;
    const StreamBacklog backlog = each.stream->backlog();
    if (backlog.bytes > limits_.max_unsent && stalled(backlog, now)) each.stream->cut();
  }
  return true;
}

bool BoardStreams::make_room_locked() {
  const Clock::time_point now = Clock::now();
  auto longest = streams_.end();
  StreamBacklog longest_backlog;
  for (auto each = streams_.begin(); each != streams_.end(); ++each) {
    const StreamBacklog backlog = each->stream->backlog();
    const bool behind = backlog.client_full && backlog.bytes > limits_.max_unsent;
    if (!behind && !stalled(backlog, now)) continue;
    if (longest == streams_.end() ||
        std::tie(*backlog.waiting_since, longest_backlog.bytes) <
            std::tie(*longest_backlog.waiting_since, backlog.bytes)) {
      longest = each;
      longest_backlog = backlog;
    }
  }
  if (longest == streams_.end()) return false;
  longest->stream->cut();
  streams_.erase(longest);
  return true;
}

}  // namespace qx9
