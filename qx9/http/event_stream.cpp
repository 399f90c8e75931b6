/*
 * Queues shared bytes from any thread and writes them in batches on the connection's worker.
 * Senders change the queue and flags under the mutex and post a run; write_next() then picks the
 * next step: cut, wait, write or end. Each finished write comes back through written(), which
 * calls write_next() again until the queue is empty.
 */
#include "qx9/http/event_stream.h"

#include "qx9/http/connection.h"
#include "qx9/http/worker.h"

namespace qx9 {

bool StreamChannel::send(SharedBytes bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // Bytes in flight still count: with 4,194,000 outstanding, 304 more just reach the 4,194,304
  // bound, and 305 cut the stream.
  if (in_flight_bytes_ + queued_bytes_ + bytes->size() > kMaxQueuedBytes) {
    cut_locked();
    return false;
  }
  queued_bytes_ += bytes->size();
  queued_.push_back({std::move(bytes), Clock::now()});
  schedule_locked();
  return true;
}

StreamBacklog StreamChannel::backlog() const {
  std::lock_guard lock(mutex_);
  StreamBacklog backlog{in_flight_bytes_ + queued_bytes_, in_flight_since_, client_full_};
  // The queue is in order of arrival, so its front is the oldest only when nothing is in flight.
  if (!backlog.waiting_since && !queued_.empty()) backlog.waiting_since = queued_.front().at;
  return backlog;
}

// Under the lock, so a stream whose connection is gone never touches its worker.
void StreamChannel::schedule_locked() {
  // Sends made before the worker runs share one posted run.
  if (scheduled_ || detached_) return;
  scheduled_ = true;
  worker_.post([self = shared_from_this()] { self->run_on_worker(); });
}

bool StreamChannel::open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void StreamChannel::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = end_asked_ = true;
  schedule_locked();
  closed_signal_.notify_all();
}

void StreamChannel::cut() {
  std::lock_guard lock(mutex_);
  // Tests cut_off_, not closed_, so a stream still draining after close() can be cut.
  if (!cut_off_) cut_locked();
}

void StreamChannel::cut_locked() {
  closed_ = cut_off_ = true;
  queued_.clear();
  queued_bytes_ = 0;
  schedule_locked();
  closed_signal_.notify_all();
}

bool StreamChannel::wait_closed(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return closed_signal_.wait_for(lock, bound, [this] { return closed_; });
}

std::string_view StreamChannel::attach() {
  in_flight_ = ":\n\n";
  // Holds queued sends back until written() reports these first bytes out.
  writing_ = true;
  return in_flight_;
}

void StreamChannel::run_on_worker() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the queue is read: a send arriving later posts its own run instead of being
    // stranded.
    scheduled_ = false;
  }
  write_next();
}

void StreamChannel::client_full() {
  std::lock_guard lock(mutex_);
  client_full_ = true;
}

void StreamChannel::written() {
  writing_ = false;
  in_flight_.clear();
  {
    std::lock_guard lock(mutex_);
    in_flight_bytes_ = 0;
    in_flight_since_.reset();
    client_full_ = false;
  }
  write_next();
}

void StreamChannel::write_next() {
  if (connection_ == nullptr || ended_) return;
  bool cut_off, end_asked, have_bytes = false;
  {
    std::lock_guard lock(mutex_);
    cut_off = cut_off_;
    end_asked = end_asked_;
    if (!cut_off && !writing_ && !queued_.empty()) {
      in_flight_since_ = queued_.front().at;
      // Sends of 40, 20 and 10 KiB go as 60 KiB, then 10; a single 100 KiB send goes whole.
      while (!queued_.empty() &&
             (in_flight_.empty() || in_flight_.size() + queued_.front().bytes->size() <= kWriteBatch)) {
        in_flight_ += *queued_.front().bytes;
        queued_bytes_ -= queued_.front().bytes->size();
        queued_.pop_front();
      }
      in_flight_bytes_ = in_flight_.size();
      have_bytes = true;
    }
  }
  if (cut_off) {
    // A write to a client that does not read never ends: the connection is cut,
    // which cancels it.
    ended_ = true;
    connection_->close_now();
  } else if (writing_) {
    return;
  } else if (have_bytes) {
    writing_ = true;
    connection_->write_stream(in_flight_);
  } else if (end_asked) {
    ended_ = true;
    connection_->end_stream();
  }
}

void StreamChannel::client_gone() {
  {
    std::lock_guard lock(mutex_);
    closed_ = cut_off_ = true;
  }
  closed_signal_.notify_all();
}

void StreamChannel::server_stopping() {
  {
    std::lock_guard lock(mutex_);
    closed_ = end_asked_ = true;
  }
  closed_signal_.notify_all();
  write_next();
}

void StreamChannel::detach() {
  connection_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    // From here on schedule_locked() posts nothing, and a run already posted stops at the null
    // connection_.
    detached_ = true;
    queued_.clear();
    queued_bytes_ = 0;
  }
  mark_closed();
}

void StreamChannel::mark_closed() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closed_signal_.notify_all();
}

}  // namespace qx9
