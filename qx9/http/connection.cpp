#include "qx9/http/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <cstring>

#include "qx9/http/deferred_answer.h"
#include "qx9/http/event_stream.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

constexpr std::size_t kFirstInput = 4096;
// A whole request and what may follow it; past this a connection stops reading
// until its request is answered.
constexpr std::size_t kMaxInput = kMaxRequestLineBytes + kMaxHeaderBytes + kMaxBodyBytes + 16 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Refusal refusal_for(int status) {
  switch (status) {
    case 414: return Refusal::kRequestLineTooLong;
    case 431: return Refusal::kHeadersTooLarge;
    case 413: return Refusal::kBodyTooLarge;
    default: return Refusal::kMalformedHead;
  }
}

}  // namespace

Connection::Connection(Worker& worker, boost::asio::ip::tcp::socket socket)
    : worker_(worker), core_(worker.core()), socket_(std::move(socket)) {
  boost::system::error_code error;
  const boost::asio::ip::tcp::endpoint peer = socket_.remote_endpoint(error);
  if (!error && peer.address().is_v4()) client_ipv4_ = peer.address().to_v4().to_uint();
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), error);
  // A write that would wait says so, and is left to the loop.
  socket_.non_blocking(true, error);
  phase_at_ = worker.now_ms();
}

Connection::~Connection() = default;

void Connection::start() { read_more(); }

void Connection::set_phase(Phase phase) {
  phase_ = phase;
  phase_at_ = worker_.now_ms();
}

bool Connection::grow_input(std::size_t at_least) {
  if (capacity_ >= kMaxInput) return false;
  std::size_t capacity = capacity_ == 0 ? kFirstInput : std::min(2 * capacity_, kMaxInput);
  capacity = std::max(capacity, std::min(at_least, kMaxInput));
  // One byte more than is read into, for the NUL after a body that ends the input.
  auto grown = std::make_unique_for_overwrite<char[]>(capacity + 1);
  if (size_ != 0) std::memcpy(grown.get(), input_.get(), size_);
  input_ = std::move(grown);
  capacity_ = capacity;
  return true;
}

void Connection::read_more() {
  if (reading_ || phase_ == Phase::kClosed || client_done_) return;
  // Full: nothing more is read until the request is answered.
  // A request's head stays where it is until it is answered.
  if (size_ == capacity_ && (reader_ || !grow_input())) return;
  reading_ = true;
  socket_.async_read_some(boost::asio::buffer(input_.get() + size_, capacity_ - size_),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                            self->on_read(error, bytes);
                          });
}

void Connection::on_read(const boost::system::error_code& error, std::size_t bytes) {
  reading_ = false;
  worker_.look_at_clock();
  if (phase_ == Phase::kClosed) return;
  if (restart_) {
    // Called off so the input could move; what it read meanwhile is kept.
    restart_ = false;
    if (!error) size_ += bytes;
    next_request();
    return;
  }
  if (error) {
    client_gone();
    return;
  }
  size_ += bytes;
  take_input();
}

void Connection::client_gone() {
  client_done_ = true;
  switch (phase_) {
    case Phase::kAnswering:
    case Phase::kRefusing:
      // The answer is written, then the connection closes.
      return;
    case Phase::kStreaming:
      if (stream_) stream_->client_gone();
      close();
      return;
    default:
      // Gone, or said all it will: nobody waits for a deferred answer either.
      close();
      return;
  }
}

void Connection::take_input() {
  switch (phase_) {
    case Phase::kHead:
      check_head();
      return;
    case Phase::kBody:
      read_body();
      return;
    case Phase::kDeferred:
      // A pipelined request, answered after this one.
      read_more();
      return;
    case Phase::kStreaming:
    case Phase::kLingering:
      size_ = 0;
      read_more();
      return;
    case Phase::kAnswering:
    case Phase::kRefusing:
    case Phase::kClosed:
      return;
  }
}

void Connection::check_head() {
  if (size_ == 0) {
    read_more();
    return;
  }
  begun_ = true;
  verdict_ = head_.check(std::string_view(input_.get(), size_));
  switch (verdict_.kind) {
    case HeadVerdict::Kind::kIncomplete:
      read_more();
      return;
    case HeadVerdict::Kind::kRefused:
      refuse(verdict_.status, refusal_for(verdict_.status));
      return;
    case HeadVerdict::Kind::kComplete:
      break;
  }
  set_phase(Phase::kBody);
  // Room for the whole request at once: the reader's views into the head must
  // not move.
  const std::size_t whole = verdict_.framing == BodyFraming::kChunked ? kMaxInput
                                                                      : verdict_.head_bytes + verdict_.content_length;
  if (capacity_ < whole) grow_input(whole);
  reader_.emplace(chunked_body_);
  continue_sent_ = false;
  // The one empty line the check forgives before a request line.
  parsed_ = std::string_view(input_.get(), 2) == "\r\n" ? 2 : 0;
  boost::system::error_code error;
  parsed_ += reader_->put(boost::asio::buffer(input_.get() + parsed_, verdict_.head_bytes - parsed_), error);
  if ((error && error != boost::beast::http::error::need_more) || parsed_ != verdict_.head_bytes) {
    refuse(400, Refusal::kMalformedHead);
    return;
  }
  if (verdict_.framing == BodyFraming::kNone) {
    extent_ = verdict_.head_bytes;
    dispatch();
    return;
  }
  read_body();
}

void Connection::read_body() {
  boost::system::error_code error;
  if (verdict_.framing == BodyFraming::kLength) {
    const std::size_t whole = verdict_.head_bytes + verdict_.content_length;
    if (size_ < whole) {
      request_read();
      return;
    }
    parsed_ += reader_->put(boost::asio::buffer(input_.get() + parsed_, whole - parsed_), error);
    if (error || !reader_->is_done()) {
      refuse(400, Refusal::kMalformedHead);
      return;
    }
    extent_ = whole;
    dispatch();
    return;
  }
  parsed_ += reader_->put(boost::asio::buffer(input_.get() + parsed_, size_ - parsed_), error);
  if (error == boost::beast::http::error::body_limit) {
    refuse(413, Refusal::kBodyTooLarge);
  } else if (error == boost::beast::http::error::need_more || (!error && !reader_->is_done())) {
    // The chunks taken are joined elsewhere: only the head and what is not yet
    // taken stay.
    const std::size_t head = verdict_.head_bytes;
    std::memmove(input_.get() + head, input_.get() + parsed_, size_ - parsed_);
    size_ -= parsed_ - head;
    parsed_ = head;
    request_read();
  } else if (error) {
    refuse(400, Refusal::kChunkedBodyRefused);
  } else {
    extent_ = parsed_;
    dispatch();
  }
}

// The body is not whole yet: a client waiting to be asked for it is asked.
void Connection::request_read() {
  if (reader_->fields().expects_continue && !reader_->http10() && !continue_sent_) {
    continue_sent_ = true;
    writing_ = true;
    boost::asio::async_write(socket_, boost::asio::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                               self->on_written(error);
                             });
  }
  read_more();
}

void Connection::next_request() {
  if (reading_) {
    // The read of a deferred request's wait writes where the input is about to move.
    restart_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    return;
  }
  // What follows the request just answered is the next one's beginning.
  const std::size_t rest = size_ - extent_;
  if (rest != 0) std::memmove(input_.get(), input_.get() + extent_, rest);
  size_ = rest;
  extent_ = parsed_ = 0;
  head_.reset();
  reader_.reset();
  deferred_.reset();
  begun_ = false;
  after_answer_ = true;
  set_phase(Phase::kHead);
  if (worker_.stopping()) {
    close();
  } else if (client_done_ && rest == 0) {
    close();
  } else if (rest == 0 && worker_.connection_count() > 1) {
    // A client that waits for its answer has not sent its next request yet, so
    // a read now would only find nothing: it waits until the loop has served the
    // other connections that are ready. Alone, it reads at once, which costs
    // less than a turn of the loop.
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->read_more(); });
  } else {
    check_head();
  }
}

void Connection::refuse(int status, Refusal why) {
  core_.refusals.count(why);
  if (writing_) {
    close();
    return;
  }
  write_refusal(out_, status, worker_.date());
  out_body_ = {};
  keep_alive_ = false;
  set_phase(Phase::kRefusing);
  writing_ = true;
  boost::asio::async_write(socket_, boost::asio::buffer(out_),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             self->on_written(error);
                           });
}

void Connection::linger() {
  set_phase(Phase::kLingering);
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  if (client_done_) {
    close();
    return;
  }
  size_ = 0;
  read_more();
}

void Connection::close() {
  if (phase_ == Phase::kClosed) return;
  const std::shared_ptr<Connection> keep = shared_from_this();
  phase_ = Phase::kClosed;
  if (stream_) {
    stream_->detach();
    stream_.reset();
  }
  if (deferred_) {
    deferred_->abandon();
    deferred_.reset();
  }
  boost::system::error_code ignored;
  // Cancels a read or a write in flight: a client that does not read costs nothing more.
  socket_.close(ignored);
  worker_.forget(*this);
}

void Connection::close_now() { close(); }

void Connection::server_stopping() {
  if (phase_ == Phase::kStreaming && stream_) stream_->server_stopping();
}

}  // namespace qx9
