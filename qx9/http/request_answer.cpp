/*
 * Turns each request the library has parsed into an HttpRequest, calls the handler on the
 * connection's worker and sends what it gave: a whole body, an event stream, or nothing yet when
 * the answer is deferred. A stream or pending answer hangs on the Connection, because the lender
 * lives only as long as the on_request call. The handler runs between enter_handler and
 * leave_handler, and nothing it gave is sent before leave_handler has told whether the call was
 * answered meanwhile. Refusals and complete answers all end in send_answer.
 */
#include "qx9/http/request_answer.h"

#include <iterator>
#include <optional>
#include <string>

#include "qx9/http/deferred_answer.h"
#include "qx9/http/event_stream.h"
#include "qx9/http/h2o_adapter.h"
#include "qx9/http/request_target.h"
#include "qx9/http/server_core.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

// super must stay the first field: the library hands back a pointer to it, which on_request casts
// to the whole struct to reach core.
struct AnswerHandler {
  h2o_handler_t super;
  ServerCore* core;
};

constexpr std::string_view kEmpty = "";

// The answer's memory comes from the request's pool, freed with the request once
// the answer is sent.
class PoolLender final : public HttpResponse::Lender {
 public:
  PoolLender(h2o_req_t* request, Connection& connection) : request_(request), connection_(connection) {}

  char* allocate(std::size_t size) override {
    return static_cast<char*>(h2o_mem_alloc_pool(&request_->pool, size == 0 ? 1 : size));
  }
  std::shared_ptr<EventStream> open_event_stream() override {
    // Only makes the channel; the head goes out in open_stream, once the handler has returned.
    connection_.stream = std::make_shared<StreamChannel>(*connection_.worker);
    return connection_.stream;
  }
  std::shared_ptr<DeferredAnswer> defer() override {
    // A handler that defers twice gets the same pending answer, so one request never has two.
    if (!connection_.deferred) connection_.deferred = std::make_shared<PendingAnswer>(*connection_.worker, connection_);
    return connection_.deferred;
  }

 private:
  h2o_req_t* request_;
  Connection& connection_;
};

std::optional<HttpMethod> method_named(h2o_iovec_t method) {
  const std::string_view name(method.base, method.len);
  // Method names are case-sensitive: "get" matches nothing here and ends as a 405.
  if (name == "GET") return HttpMethod::kGet;
  if (name == "HEAD") return HttpMethod::kHead;
  if (name == "POST") return HttpMethod::kPost;
  return std::nullopt;
}

// A header value without its surrounding blanks, NUL-terminated over the byte
// after it, which is a blank, the CR of its line, or the NUL of the library's copy.
std::string_view terminated(char* base, std::size_t size) {
  while (size != 0 && (*base == ' ' || *base == '\t')) ++base, --size;
  while (size != 0 && (base[size - 1] == ' ' || base[size - 1] == '\t')) --size;
  // For a value of "  gzip " (7 bytes) the start moves by 2 and the size falls to 4, so the NUL
  // lands on the trailing blank. The byte after the value must therefore be writable.
  base[size] = '\0';
  return std::string_view(base, size);
}

// The headers a handler gets, found in one pass over the request's: the first of
// each name counts, as h2o_find_header would find it. The library names a known
// header by its token and keeps the other names in lower case.
void read_headers(h2o_req_t* request, HttpRequest& seen) {
  struct Wanted {
    const h2o_iovec_t* token_name;  // null: matched by `name`
    std::string_view name;
    std::string_view HttpRequest::*field;
  };
  // A known header's name points at its token's own buffer, so comparing addresses is enough;
  // origin is compared as lower-case text.
  static const Wanted kWanted[] = {
      {&H2O_TOKEN_REFERER->buf, {}, &HttpRequest::referer},
      {&H2O_TOKEN_USER_AGENT->buf, {}, &HttpRequest::user_agent},
      {&H2O_TOKEN_ACCEPT_LANGUAGE->buf, {}, &HttpRequest::accept_language},
      {nullptr, "origin", &HttpRequest::origin},
      {&H2O_TOKEN_CONTENT_TYPE->buf, {}, &HttpRequest::content_type},
      {&H2O_TOKEN_ACCEPT_ENCODING->buf, {}, &HttpRequest::accept_encoding},
      {&H2O_TOKEN_IF_NONE_MATCH->buf, {}, &HttpRequest::if_none_match},
  };
  bool found[std::size(kWanted)] = {};
  // A default string_view has a null data pointer, which would break the promise that a NUL stands
  // at data()[size()]; absent headers point at a literal instead.
  for (const Wanted& wanted : kWanted) seen.*wanted.field = kEmpty;
  for (std::size_t i = 0; i < request->headers.size; ++i) {
    h2o_header_t& header = request->headers.entries[i];
    for (std::size_t k = 0; k < std::size(kWanted); ++k) {
      const Wanted& wanted = kWanted[k];
      const bool named = wanted.token_name != nullptr
                             ? header.name == wanted.token_name
                             : std::string_view(header.name->base, header.name->len) == wanted.name;
      // A second Referer line finds its entry taken, matches no other, and is passed over with its
      // bytes untouched.
      if (!named || found[k]) continue;
      found[k] = true;
      seen.*wanted.field = terminated(header.value.base, header.value.len);
      break;
    }
  }
}

// The body lies in the connection's input; what follows it is the NUL's place
// unless a pipelined request starts there, or the buffer ends.
std::string_view body_of(h2o_req_t* request, h2o_socket_t* socket) {
  if (request->entity.base == nullptr) return kEmpty;
  const h2o_buffer_t* input = socket->input;
  char* const end = request->entity.base + request->entity.len;
  // When 40 bytes of a pipelined request follow the body, the byte at `end` is the first of them
  // and must stay as it is, so the body is copied instead.
  if (h2o_adapter::has_room_at(input, end)) {
    *end = '\0';
    return std::string_view(request->entity.base, request->entity.len);
  }
  // h2o_strdup adds the NUL itself, and the copy lives as long as the request's pool.
  const h2o_iovec_t copy = h2o_strdup(&request->pool, request->entity.base, request->entity.len);
  return std::string_view(copy.base, copy.len);
}

void send_response(h2o_req_t* request, const HttpResponse& response, bool head_only) {
  send_answer(request, response.status, response.content_type, response.body, head_only, response.headers);
}

void open_stream(h2o_req_t* request, Connection& connection) {
  request->res.status = 200;
  request->res.reason = "OK";
  // SIZE_MAX is the library's mark for an unknown length, so no Content-Length is sent.
  request->res.content_length = SIZE_MAX;
  request->http1_is_persistent = 0;
  h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CONTENT_TYPE, nullptr,
                 H2O_STRLIT("text/event-stream"));
  h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CACHE_CONTROL, nullptr, H2O_STRLIT("no-cache"));
  connection.phase = Connection::Phase::kStreaming;
  // The headers must be complete before this call, and attach comes after it because it sends the
  // first bytes.
  h2o_start_response(request, connection.stream->generator());
  connection.stream->attach(request, connection);
  connection.worker->watch_for_close(connection);
}

HttpResponse refusal(int status) { return HttpResponse(status, "text/plain", status_text(status)); }

// The watchdog answered while the handler ran: whatever the handler gave is
// dropped, and the connection closes (its socket is half-closed, so the
// library's write fails and it closes as it unwinds).
void close_answered_elsewhere(h2o_req_t* request, Connection& connection) {
  // The handler may have kept its own reference to the channel, so dropping ours is not enough:
  // the channel is first cut off from the request.
  if (connection.stream) connection.stream->detach();
  connection.stream.reset();
  if (connection.deferred) connection.deferred->abandon();
  request->http1_is_persistent = 0;
  // The library still needs an answer to finish the request; head_only leaves the body out.
  send_answer(request, 503, "text/plain", status_text(503), true);
}

// Returns 0 on every path, refusals included: to the library that means the request is handled,
// where another value would pass it on to the next handler.
int on_request(h2o_handler_t* self, h2o_req_t* request) {
  ServerCore& core = *reinterpret_cast<AnswerHandler*>(self)->core;
  Connection& connection = *Worker::connection_of(request);
  connection.answered_by_handler = true;
  connection.request = request;
  connection.phase = Connection::Phase::kAnswering;
  connection.phase_at = connection.worker->now();
  // A kept-alive connection may still hold true from an earlier HEAD, and the refusals below
  // return before this is set again.
  connection.head_only = false;
  // A head read before the server began to stop still gets the last answer.
  if (connection.worker->context().shutdown_requested) request->http1_is_persistent = 0;

  const std::optional<HttpMethod> method = method_named(request->input.method);
  if (!method) {
    core.refusals.count(Refusal::kMethodNotAllowed);
    send_response(request, refusal(405), false);
    return 0;
  }
  const std::optional<DecodedTarget> target = decode_target_in_place(request->input.path.base, request->input.path.len);
  if (!target) {
    core.refusals.count(Refusal::kNulInPath);
    // A HEAD gets the refusal's Content-Length but not its text.
    send_response(request, refusal(400), *method == HttpMethod::kHead);
    return 0;
  }

  connection.head_only = *method == HttpMethod::kHead;
  HttpRequest seen;
  seen.method = *method;
  seen.path = target->path;
  seen.query = target->query;
  // An absolute target's authority wins over the Host header, as HTTP/1.1 asks. The default host
  // is recognised by address, not by text: a client that really sends that name still has it
  // reported, and terminated() never writes into the shared configuration.
  if (!target->authority.empty()) {
    seen.host = target->authority;
  } else if (request->input.authority.base != core.hostconf->authority.hostport.base) {
    // Without a Host header the library names the default host instead.
    seen.host = terminated(request->input.authority.base, request->input.authority.len);
  } else {
    seen.host = kEmpty;
  }
  read_headers(request, seen);
  // A body sent with a GET or HEAD is not shown to the handler.
  seen.body = *method == HttpMethod::kPost ? body_of(request, connection.socket) : kEmpty;
  seen.client_ipv4 = connection.client_ipv4;

  PoolLender lender(request, connection);
  // The response keeps a bare pointer to the lender, so the lender is declared first and outlives
  // it.
  HttpResponse response(lender);
  auto failed = [&](std::string_view why) {
    const std::string_view query_mark = seen.query.empty() ? "" : "?";
    core.diagnostics.say(DiagnosticTier::kServer, "http: {}: {}",
                         printable(std::string(request->input.method.base, request->input.method.len) + " " +
                                   std::string(seen.path) + std::string(query_mark) + std::string(seen.query)),
                         printable(why));
    if (connection.stream) connection.stream->detach();
    connection.stream.reset();
    // The assignment also clears the stream and deferred flags, so the choice below takes its last
    // branch, which abandons any pending answer.
    response = refusal(500);
  };
  Worker& worker = *connection.worker;
  worker.enter_handler(connection);
  try {
    core.handler(seen, response);
    // 199 or 600 becomes a 500 here, while 200 and 599 pass. The temporary text lives until
    // failed() returns, so its view holds.
    if (response.status < 200 || response.status > 599) failed("handler answered status " + std::to_string(response.status));
  } catch (const std::exception& error) {
    failed(error.what());
  } catch (...) {
    failed("unknown exception");
  }
  // Asked once the handler's answer, or the 500 in its place, is settled but before a byte is
  // sent, so that the client gets one answer.
  if (!worker.leave_handler()) {
    close_answered_elsewhere(request, connection);
    return 0;
  }
  // Stuck long enough to be replaced: it serves no more requests.
  if (worker.retired()) request->http1_is_persistent = 0;
  // The flags are read from the response as the handler left it: one that calls defer() and then
  // assigns a fresh HttpResponse has the flag false, so its pending answer is abandoned and the
  // new response sent. If it both deferred and opened a stream, the deferred answer wins.
  if (response.is_deferred() && connection.deferred) {
    connection.stream.reset();
    worker.defer(connection);
  } else if (response.is_event_stream() && connection.stream) {
    if (connection.deferred) connection.deferred->abandon();
    connection.deferred.reset();
    open_stream(request, connection);
  } else {
    if (connection.deferred) connection.deferred->abandon();
    connection.deferred.reset();
    connection.stream.reset();
    send_response(request, response, *method == HttpMethod::kHead);
  }
  return 0;
}

}  // namespace

// The library keeps the addresses of the content type, the extra headers and the body rather than
// copying them, so they must last until the answer is written, which can be after this returns.
void send_answer(h2o_req_t* request, int status, std::string_view content_type, std::string_view body, bool head_only,
                 std::span<const HttpHeader> headers) {
  // The whole body goes in one final send, so there is nothing to proceed with or stop; holding no
  // state, one generator serves all threads.
  static h2o_generator_t kGenerator = {nullptr, nullptr};
  request->res.status = status;
  // The library reads the reason as a C string, so the phrase must be NUL-terminated.
  request->res.reason = reason_phrase(status).data();
  if (!content_type.empty()) {
    h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CONTENT_TYPE, nullptr, content_type.data(),
                   content_type.size());
  }
  for (const HttpHeader& extra : headers) {
    // The 0 tells the library not to look the name up among its tokens.
    h2o_add_header_by_str(&request->pool, &request->res.headers, extra.name.data(), extra.name.size(), 0, nullptr,
                          extra.value.data(), extra.value.size());
  }
  if (status == 405) {
    h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_ALLOW, nullptr, H2O_STRLIT("GET, HEAD, POST"));
  }
  const bool bodiless = status == 204 || status == 304;
  // A HEAD for a 1200-byte page still announces 1200 though no body follows; 204 and 304 carry
  // neither a length nor a body.
  request->res.content_length = bodiless ? SIZE_MAX : body.size();
  h2o_start_response(request, &kGenerator);
  h2o_iovec_t bytes = h2o_iovec_init(body.data(), body.size());
  if (head_only || bodiless || bytes.len == 0) {
    // The final state must be sent even without bytes, as it is what ends the response.
    h2o_send(request, nullptr, 0, H2O_SEND_STATE_FINAL);
  } else {
    h2o_send(request, &bytes, 1, H2O_SEND_STATE_FINAL);
  }
}

void register_request_answer(h2o_pathconf_t* pathconf, ServerCore& core) {
  auto* handler = reinterpret_cast<AnswerHandler*>(h2o_create_handler(pathconf, sizeof(AnswerHandler)));
  handler->super.on_req = on_request;
  // Only the address is kept, so the core must outlive the path configuration.
  handler->core = &core;
}

}  // namespace qx9
