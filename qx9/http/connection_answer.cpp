// The handler's call for a request read whole, and the answer's writing.
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <optional>
#include <string>

#include "qx9/http/connection.h"
#include "qx9/http/deferred_answer.h"
#include "qx9/http/event_stream.h"
#include "qx9/http/http_status.h"
#include "qx9/http/request_target.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

constexpr std::string_view kEmpty = "";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// Answers written one inside another's end before the loop takes a turn.
constexpr int kMaxInlineWrites = 8;
constexpr HttpHeader kStreamHeaders[] = {{"Cache-Control", "no-cache"}};

// The kernel's share of a stream a client does not read (Linux doubles it): small,
// so thousands of stalled clients cannot push the machine's TCP memory into
// pressure, which would cut off the clients that do read.
constexpr int kStreamSendBuffer = 16 * 1024;

std::optional<HttpMethod> method_named(std::string_view name) {
  if (name == "GET") return HttpMethod::kGet;
  if (name == "HEAD") return HttpMethod::kHead;
  if (name == "POST") return HttpMethod::kPost;
  return std::nullopt;
}

// A header value NUL-terminated over the byte after it, which is a blank or the
// CR of its line: the head has been read by then. An absent one is "".
std::string_view terminated(std::string_view value) {
  if (value.data() == nullptr) return kEmpty;
  const_cast<char*>(value.data())[value.size()] = '\0';
  return value;
}

HttpResponse refusal(int status) { return HttpResponse(status, "text/plain", status_text(status)); }

}  // namespace

void Connection::dispatch() {
  keep_alive_ = reader_->keep_alive() && !worker_.stopping();
  head_only_ = false;
  const std::optional<HttpMethod> method = method_named(reader_->method());
  if (!method) {
    core_.refusals.count(Refusal::kMethodNotAllowed);
    answer(refusal(405));
    return;
  }
  head_only_ = *method == HttpMethod::kHead;
  const std::string_view target = reader_->target();
  const std::optional<DecodedTarget> decoded = decode_target_in_place(const_cast<char*>(target.data()), target.size());
  if (!decoded) {
    core_.refusals.count(Refusal::kNulInPath);
    answer(refusal(400));
    return;
  }
  const ReadFields& fields = reader_->fields();
  HttpRequest request;
  request.method = *method;
  request.path = decoded->path;
  request.query = decoded->query;
  request.host = decoded->authority.empty() ? terminated(fields.host) : decoded->authority;
  request.referer = terminated(fields.referer);
  request.user_agent = terminated(fields.user_agent);
  request.accept_language = terminated(fields.accept_language);
  request.origin = terminated(fields.origin);
  request.content_type = terminated(fields.content_type);
  request.accept_encoding = terminated(fields.accept_encoding);
  request.if_none_match = terminated(fields.if_none_match);
  request.client_ipv4 = client_ipv4_;
  request.body = kEmpty;
  // A body framed by its length lies in the input; the byte after it may be a
  // pipelined request's first, kept aside while the handler sees a NUL there.
  char* body_end = nullptr;
  char after_body = '\0';
  if (*method == HttpMethod::kPost && !reader_->body().empty()) {
    request.body = reader_->body();
    if (!reader_->chunked_body()) {
      body_end = const_cast<char*>(request.body.data()) + request.body.size();
      after_body = *body_end;
      *body_end = '\0';
    }
  }
  dispatching_ = true;
  call_handler(request);
  dispatching_ = false;
  if (body_end != nullptr) *body_end = after_body;
  if (written_at_once_) {
    written_at_once_ = false;
    end_write_at_once();
  }
}

void Connection::call_handler(HttpRequest& request) {
  memory_.reset();
  HttpResponse response(*this);
  auto failed = [&](std::string_view why) {
    const std::string_view query_mark = request.query.empty() ? "" : "?";
    core_.diagnostics.say(DiagnosticTier::kServer, "http: {}: {}",
                          printable(std::string(reader_->method()) + " " + std::string(request.path) +
                                    std::string(query_mark) + std::string(request.query)),
                          printable(why));
    if (stream_) stream_->detach();
    stream_.reset();
    response = refusal(500);
  };
  // The request is whole since the read that just ended.
  const DeadlineWatch::Clock::time_point began = worker_.now();
  worker_.enter_handler(socket_.native_handle(), began);
  {
    DeadlineWatch::CallScope scope(worker_.handler_deadline());
    try {
      core_.handler(request, response);
      if (response.status < 200 || response.status > 599)
        failed("handler answered status " + std::to_string(response.status));
    } catch (const std::exception& error) {
      failed(error.what());
    } catch (...) {
      failed("unknown exception");
    }
  }
  const void* owner = worker_.handler_deadline().owner();
  if (!worker_.leave_handler()) {
    // The deadline answered while the handler ran, and half-closed the
    // connection: whatever the handler gave is dropped.
    if (stream_) stream_->detach();
    stream_.reset();
    if (deferred_) deferred_->abandon();
    deferred_.reset();
    keep_alive_ = false;
    linger();
    return;
  }
  // Stuck long enough to be replaced: it serves no more requests.
  if (worker_.retired()) keep_alive_ = false;
  if (response.is_deferred() && deferred_) {
    stream_.reset();
    set_phase(Phase::kDeferred);
    deferred_->watch(began + core_.options.response_deadline, owner);
    // Read meanwhile, to see the client go.
    read_more();
  } else if (response.is_event_stream() && stream_) {
    if (deferred_) deferred_->abandon();
    deferred_.reset();
    open_stream();
  } else {
    if (deferred_) deferred_->abandon();
    deferred_.reset();
    stream_.reset();
    answer(response);
  }
}

char* Connection::allocate(std::size_t size) { return memory_.allocate(size); }

std::shared_ptr<EventStream> Connection::open_event_stream() {
  stream_ = std::make_shared<StreamChannel>(worker_, *this);
  return stream_;
}

std::shared_ptr<DeferredAnswer> Connection::defer() {
  if (!deferred_) deferred_ = std::make_shared<PendingAnswer>(worker_, *this);
  return deferred_;
}

void Connection::answer(const HttpResponse& response) {
  AnswerHead head;
  head.status = response.status;
  head.content_type = response.content_type;
  head.headers = response.headers;
  const bool bodiless = response.status == 204 || response.status == 304;
  head.framing = bodiless ? BodyFramingOut::kNone : BodyFramingOut::kLength;
  head.content_length = response.body.size();
  write_answer(head, head_only_ || bodiless ? std::string_view() : response.body.view());
}

void Connection::answer_deferred(int status, StaticText content_type, std::string_view body) {
  if (status < 200 || status > 599) {
    core_.diagnostics.say(DiagnosticTier::kServer, "http: a deferred answer came with status {}", status);
    status = 500;
    content_type = "text/plain";
    body = status_text(500);
  }
  // The body stays in the deferred answer, which the connection keeps until written.
  AnswerHead head;
  head.status = status;
  head.content_type = content_type;
  const bool bodiless = status == 204 || status == 304;
  head.framing = bodiless ? BodyFramingOut::kNone : BodyFramingOut::kLength;
  head.content_length = body.size();
  write_answer(head, head_only_ || bodiless ? std::string_view() : body);
}

void Connection::give_up_deferred() {
  core_.refusals.count(Refusal::kHandlerTooSlow);
  keep_alive_ = false;
  answer(refusal(503));
}

void Connection::write_answer(const AnswerHead& head, std::string_view body) {
  AnswerHead framed = head;
  framed.keep_alive = keep_alive_;
  write_head(out_, framed, worker_.date());
  out_body_ = body;
  set_phase(Phase::kAnswering);
  start_write();
}

void Connection::start_write() {
  // Only a "100 Continue" can be on its way still; this follows it.
  if (writing_) {
    write_waiting_ = true;
    return;
  }
  std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(out_), boost::asio::buffer(out_body_)};
  // An answer that fits the socket's buffer, as nearly all do, is written at once,
  // without a turn of the loop; a run of pipelined answers takes a turn now and then.
  if (inline_writes_ < kMaxInlineWrites) {
    boost::system::error_code error;
    const std::size_t whole = out_.size() + out_body_.size();
    const std::size_t written = socket_.write_some(buffers, error);
    if (error != boost::asio::error::would_block) {
      if (!error && written == whole) {
        // Inside the request's dispatch its end waits until the dispatch is over.
        if (dispatching_) {
          written_at_once_ = true;
        } else {
          end_write_at_once();
        }
        return;
      }
      if (error) {
        on_written(error);
        return;
      }
    }
    buffers[0] += written;
    buffers[1] += written > out_.size() ? written - out_.size() : 0;
  }
  writing_ = true;
  boost::asio::async_write(socket_, buffers,
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             self->on_written(error);
                           });
}

void Connection::end_write_at_once() {
  // Its end may close the connection, from a call (a deferred answer's) that holds none of it.
  const std::shared_ptr<Connection> keep = shared_from_this();
  ++inline_writes_;
  on_written({});
  --inline_writes_;
}

void Connection::on_written(const boost::system::error_code& error) {
  writing_ = false;
  // An answer written at once ends in the turn whose clock it has.
  if (inline_writes_ == 0) worker_.look_at_clock();
  if (phase_ == Phase::kClosed) return;
  if (error) {
    if (stream_) stream_->client_gone();
    close();
    return;
  }
  if (write_waiting_) {
    write_waiting_ = false;
    start_write();
    return;
  }
  switch (phase_) {
    case Phase::kRefusing:
      linger();
      return;
    case Phase::kAnswering:
      if (keep_alive_) {
        next_request();
      } else {
        linger();
      }
      return;
    case Phase::kStreaming:
      if (stream_ending_) {
        close();
      } else if (stream_) {
        stream_->written();
      }
      return;
    default:
      return;  // a "100 Continue"
  }
}

void Connection::open_stream() {
  keep_alive_ = false;
  stream_chunked_ = !reader_->http10();
  AnswerHead head;
  head.status = 200;
  head.content_type = "text/event-stream";
  head.headers = kStreamHeaders;
  head.framing = stream_chunked_ ? BodyFramingOut::kChunked : BodyFramingOut::kToClose;
  head.keep_alive = false;
  write_head(out_, head, worker_.date());
  set_phase(Phase::kStreaming);
  memory_.release();
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
  // The head goes with the stream's first bytes, so the client sees it open.
  write_stream(stream_->attach(), out_);
  size_ = 0;
  read_more();
}

void Connection::write_stream(std::string_view chunk, std::string_view before) {
  writing_ = true;
  const std::string_view size_line = stream_chunked_ ? chunk_size_line(chunk.size(), chunk_line_) : std::string_view();
  const std::string_view line_end = stream_chunked_ ? kLineEnd : std::string_view();
  const std::array<boost::asio::const_buffer, 4> buffers{
      boost::asio::buffer(before.data(), before.size()), boost::asio::buffer(size_line.data(), size_line.size()),
      boost::asio::buffer(chunk.data(), chunk.size()), boost::asio::buffer(line_end.data(), line_end.size())};
  // What the socket takes at once is out; if it leaves some waiting, the client
  // is behind, which its stream tells whoever judges it.
  boost::system::error_code error;
  std::size_t taken = socket_.write_some(buffers, error);
  if (!error && taken == boost::asio::buffer_size(buffers)) {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->on_written({}); });
    return;
  }
  stream_->client_full();
  std::array<boost::asio::const_buffer, 4> rest = buffers;
  for (boost::asio::const_buffer& buffer : rest) {
    const std::size_t skipped = std::min(taken, buffer.size());
    buffer += skipped;
    taken -= skipped;
  }
  boost::asio::async_write(socket_, rest, [self = shared_from_this()](const boost::system::error_code& failed, std::size_t) {
    self->on_written(failed);
  });
}

void Connection::end_stream() {
  stream_ending_ = true;
  if (!stream_chunked_) {
    close();
    return;
  }
  writing_ = true;
  boost::asio::async_write(socket_, boost::asio::buffer(kLastChunk.data(), kLastChunk.size()),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             self->on_written(error);
                           });
}

}  // namespace qx9
