#include "qx9/http/event_stream.h"

#include <sys/socket.h>

#include "qx9/http/worker.h"

namespace qx9 {
namespace {

// The kernel's share of a stream a client does not read (Linux doubles it): small,
// so thousands of stalled clients cannot push the machine's TCP memory into
// pressure, which would cut off the clients that do read.
constexpr int kStreamSendBuffer = 16 * 1024;

}  // namespace

bool StreamChannel::send(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (in_flight_bytes_ + queued_.size() + bytes.size() > kMaxQueuedBytes) {
    closed_ = cut_off_ = true;
    schedule_locked();
    closed_signal_.notify_all();
    return false;
  }
  queued_.append(bytes);
  schedule_locked();
  return true;
}

// Under the lock, so a stream whose connection is gone never touches its worker.
void StreamChannel::schedule_locked() {
  if (scheduled_ || detached_) return;
  scheduled_ = true;
  worker_.schedule(shared_from_this());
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

bool StreamChannel::wait_closed(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return closed_signal_.wait_for(lock, bound, [this] { return closed_; });
}

void StreamChannel::attach(h2o_req_t* request, Connection& connection) {
  request_ = request;
  connection_ = &connection;
  ::setsockopt(h2o_socket_get_fd(connection.socket), SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer,
               sizeof kStreamSendBuffer);
  in_flight_ = ":\n\n";
  writing_ = true;
  h2o_iovec_t buffer = h2o_iovec_init(in_flight_.data(), in_flight_.size());
  h2o_send(request_, &buffer, 1, H2O_SEND_STATE_IN_PROGRESS);
}

void StreamChannel::run_on_worker() {
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
  }
  write_next();
}

void StreamChannel::write_next() {
  if (request_ == nullptr || ended_) return;
  bool cut_off, end_asked, have_bytes = false;
  {
    std::lock_guard lock(mutex_);
    cut_off = cut_off_;
    end_asked = end_asked_;
    if (!cut_off && !writing_ && !queued_.empty()) {
      in_flight_.swap(queued_);
      queued_.clear();
      in_flight_bytes_ = in_flight_.size();
      have_bytes = true;
    }
  }
  if (cut_off) {
    // A write to a client that does not read never ends: the connection is cut.
    worker_.close_now(*connection_);
    return;
  }
  if (writing_) return;  // one write at a time; its end calls again
  if (have_bytes) {
    writing_ = true;
    h2o_iovec_t buffer = h2o_iovec_init(in_flight_.data(), in_flight_.size());
    h2o_send(request_, &buffer, 1, H2O_SEND_STATE_IN_PROGRESS);
    worker_.take_callbacks(*connection_);
  } else if (end_asked) {
    end();
  }
}

void StreamChannel::end() {
  ended_ = true;
  h2o_req_t* request = request_;
  Connection* connection = connection_;
  h2o_send(request, nullptr, 0, H2O_SEND_STATE_FINAL);
  worker_.take_callbacks(*connection);
}

void StreamChannel::on_proceed(h2o_generator_t* generator, h2o_req_t*) {
  StreamChannel& self = *reinterpret_cast<Generator*>(generator)->channel;
  self.writing_ = false;
  self.in_flight_.clear();
  {
    std::lock_guard lock(self.mutex_);
    self.in_flight_bytes_ = 0;
  }
  self.write_next();
}

void StreamChannel::on_stop(h2o_generator_t* generator, h2o_req_t*) {
  StreamChannel& self = *reinterpret_cast<Generator*>(generator)->channel;
  self.request_ = nullptr;
  self.mark_closed();
}

void StreamChannel::client_gone() {
  {
    std::lock_guard lock(mutex_);
    closed_ = cut_off_ = true;
  }
  closed_signal_.notify_all();
  if (request_ == nullptr || ended_) return;
  if (writing_) {
    ::shutdown(h2o_socket_get_fd(connection_->socket), SHUT_RDWR);
  } else {
    end();
  }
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
  request_ = nullptr;
  connection_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    detached_ = true;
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
