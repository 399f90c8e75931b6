// What the web server hands to whoever answers its requests, and what it takes
// back. The server has already read, bounded and checked the whole request; the
// handler only decides the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qx9/http/static_text.h"

namespace qx9 {

enum class HttpMethod { kGet, kHead, kPost };

// Each text is NUL-terminated where it lies (text.data()[text.size()] == '\0') and
// stays valid until the handler returns, so whoever answers can map it in place.
struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  // Decoded, with its leading slash, never normalised: "/../x" arrives as is, so
  // whoever maps it to files must confine it.
  std::string_view path;
  std::string_view query;  // raw text after the first '?', escapes kept; "" if none
  std::string_view host;   // the Host header as sent, or the absolute target's; "" if none
  std::string_view referer;
  std::string_view user_agent;
  std::string_view accept_language;
  std::string_view origin;
  std::string_view content_type;
  std::string_view accept_encoding;
  std::string_view if_none_match;
  std::string_view body;  // raw body of a POST, "" otherwise
  // Most significant byte = first dotted part; 0 when the client is not IPv4.
  std::uint32_t client_ipv4 = 0;
};

// Bytes that many streams send alike: an event made once and queued for each
// client that hears it.
using SharedBytes = std::shared_ptr<const std::string>;

// How far a stream's client is behind: the bytes queued for it and not yet
// written (what is being written among them), since when the oldest of them has
// waited (none while everything is out), and whether they wait for the client,
// whose socket takes no more, rather than for a busy server.
struct StreamBacklog {
  std::size_t bytes = 0;
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  bool client_full = false;
};

// A stream of server-sent events a handler opened. The owner may keep it and call
// send() from any thread, at any time; send() never blocks: the bytes are queued
// for the client, beside a small kernel send buffer, and reach it within a few
// milliseconds. Which client is too far behind is the owner's to judge
// (backlog(), cut()); past kMaxQueuedBytes a client is cut off whatever the owner
// says, as is one that goes away, and every stream when its server stops. Once
// closed, send() reports false. Bytes sent as SharedBytes are queued, not copied:
// a client that never reads holds on to events every stream shares, and costs
// the server on its own at most a write's worth (kWriteBatch) and 32 KiB of the
// kernel's.
class EventStream {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kWriteBatch = 64 * 1024;  // copied into one write at most, but one whole send

  virtual ~EventStream() = default;
  // False once the stream is closed; the bytes are then dropped.
  virtual bool send(SharedBytes bytes) = 0;
  bool send(std::string_view bytes) { return send(std::make_shared<const std::string>(bytes)); }
  virtual StreamBacklog backlog() const = 0;
  virtual bool open() const = 0;
  // Ends the stream once what is queued is written; the client sees its end.
  virtual void close() = 0;
  // Ends the stream now, what is queued dropped and a write under way cancelled:
  // the client is too far behind.
  virtual void cut() = 0;
  // Whether the stream is closed within `bound`.
  virtual bool wait_closed(std::chrono::milliseconds bound) = 0;
};

// An answer the handler gives later, from any thread: it took it with
// HttpResponse::defer(), and the front end keeps the request (and its connection)
// until the answer comes, the client goes away, or the server's response deadline
// passes, when the front end answers 503 itself.
class DeferredAnswer {
 public:
  virtual ~DeferredAnswer() = default;
  // Sends the answer through the connection's worker. False, and nothing sent,
  // when the answer is no longer wanted.
  virtual bool complete(int status, StaticText content_type, std::string body) = 0;
  // False once the client has gone or the deadline has answered.
  virtual bool wanted() const = 0;
};

// A header of an answer beyond its content type; both texts static.
struct HttpHeader {
  std::string_view name;
  std::string_view value;
};

// The bytes of an answer: static ones, or memory the answer holds (lent by the
// front end for this answer, or its own), never memory of the handler's. Read as
// a string_view; written only through HttpResponse.
class ResponseBody {
 public:
  constexpr ResponseBody() = default;
  constexpr ResponseBody& operator=(StaticText bytes) {
    bytes_ = bytes.view();
    return *this;
  }

  constexpr std::string_view view() const { return bytes_; }
  constexpr operator std::string_view() const { return bytes_; }
  constexpr const char* data() const { return bytes_.data(); }
  constexpr std::size_t size() const { return bytes_.size(); }
  constexpr bool empty() const { return bytes_.empty(); }
  friend constexpr bool operator==(const ResponseBody& a, std::string_view b) { return a.bytes_ == b; }

 private:
  friend class HttpResponse;
  std::string_view bytes_;
};

// The answer: a status, a static content type, and a body that is either static
// bytes or bytes the handler writes into memory the front end lends for this
// answer, so a page is copied once, straight into the response.
class HttpResponse {
 public:
  // What the front end lends one answer: memory that lives until the answer is
  // sent, and the connection, for a stream.
  class Lender {
   public:
    virtual char* allocate(std::size_t size) = 0;
    virtual std::shared_ptr<EventStream> open_event_stream() = 0;
    virtual std::shared_ptr<DeferredAnswer> defer() = 0;

   protected:
    ~Lender() = default;
  };

  // An answer that owns its bytes itself (tests, answers built outside a server).
  HttpResponse();
  HttpResponse(int status_code, StaticText type, StaticText static_body = {});
  explicit HttpResponse(Lender& lender);
  HttpResponse(const HttpResponse& other);
  HttpResponse& operator=(const HttpResponse& other);
  ~HttpResponse();

  int status = 200;
  StaticText content_type;  // no Content-Type header when empty
  ResponseBody body;        // static bytes, or what allocate_body gave
  std::span<const HttpHeader> headers;  // static, sent as given

  // Memory for a body of `size` bytes; sets `body` to it.
  std::span<char> allocate_body(std::size_t size);
  // allocate_body and a copy of `bytes` into it.
  void copy_body(std::string_view bytes);
  // Keeps the first `size` bytes of the body (what allocate_body gave was more
  // than was written).
  void shrink_body(std::size_t size);
  // Answers with an open stream of server-sent events (200, text/event-stream, no
  // length); the owner sends into what this returns. Nothing when the answer has
  // no connection behind it.
  std::shared_ptr<EventStream> open_event_stream();
  bool is_event_stream() const { return event_stream_; }
  // Answers later, through what this returns; the request's texts are gone once
  // the handler returns, so it copies what it needs. Nothing when the answer has
  // no connection behind it: the handler then answers before it returns.
  std::shared_ptr<DeferredAnswer> defer();
  bool is_deferred() const { return deferred_; }

 private:
  Lender* lender_ = nullptr;
  std::unique_ptr<char[]> owned_;
  std::size_t owned_size_ = 0;
  bool event_stream_ = false;
  bool deferred_ = false;
};

// Called on the front end's threads, several at once. An exception answers 500
// and is reported; the server goes on.
using HttpHandler = std::function<void(const HttpRequest& request, HttpResponse& response)>;

}  // namespace qx9
