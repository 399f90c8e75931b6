#include "qx9/http/request_answer.h"

#include <optional>
#include <string>

#include "qx9/http/event_stream.h"
#include "qx9/http/request_target.h"
#include "qx9/http/server_core.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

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
    connection_.stream = std::make_shared<StreamChannel>(*connection_.worker);
    return connection_.stream;
  }
  std::shared_ptr<DeferredAnswer> defer() override { return nullptr; }

 private:
  h2o_req_t* request_;
  Connection& connection_;
};

std::optional<HttpMethod> method_named(h2o_iovec_t method) {
  const std::string_view name(method.base, method.len);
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
  base[size] = '\0';
  return std::string_view(base, size);
}

std::string_view header(h2o_req_t* request, const h2o_token_t* token) {
  const ssize_t at = h2o_find_header(&request->headers, token, -1);
  if (at < 0) return kEmpty;
  h2o_iovec_t& value = request->headers.entries[at].value;
  return terminated(value.base, value.len);
}

// For a header the library has no token for; it keeps names in lower case.
std::string_view header_named(h2o_req_t* request, std::string_view lower_name) {
  const ssize_t at = h2o_find_header_by_str(&request->headers, lower_name.data(), lower_name.size(), -1);
  if (at < 0) return kEmpty;
  h2o_iovec_t& value = request->headers.entries[at].value;
  return terminated(value.base, value.len);
}

// The body lies in the connection's input; what follows it is the NUL's place
// unless a pipelined request starts there, or the buffer ends.
std::string_view body_of(h2o_req_t* request, h2o_socket_t* socket) {
  if (request->entity.base == nullptr) return kEmpty;
  const h2o_buffer_t* input = socket->input;
  char* const end = request->entity.base + request->entity.len;
  const bool room_after = end == input->bytes + input->size && end < input->_buf + input->capacity;
  if (room_after) {
    *end = '\0';
    return std::string_view(request->entity.base, request->entity.len);
  }
  const h2o_iovec_t copy = h2o_strdup(&request->pool, request->entity.base, request->entity.len);
  return std::string_view(copy.base, copy.len);
}

void send_answer(h2o_req_t* request, const HttpResponse& response, bool head_only) {
  static h2o_generator_t kGenerator = {nullptr, nullptr};
  request->res.status = response.status;
  request->res.reason = reason_phrase(response.status).data();
  if (!response.content_type.empty()) {
    h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CONTENT_TYPE, nullptr,
                   response.content_type.data(), response.content_type.size());
  }
  for (const HttpHeader& extra : response.headers) {
    h2o_add_header_by_str(&request->pool, &request->res.headers, extra.name.data(), extra.name.size(), 0, nullptr,
                          extra.value.data(), extra.value.size());
  }
  if (response.status == 405) {
    h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_ALLOW, nullptr, H2O_STRLIT("GET, HEAD, POST"));
  }
  const bool bodiless = response.status == 204 || response.status == 304;
  request->res.content_length = bodiless ? SIZE_MAX : response.body.size();
  h2o_start_response(request, &kGenerator);
  h2o_iovec_t body = h2o_iovec_init(response.body.data(), response.body.size());
  if (head_only || bodiless || body.len == 0) {
    h2o_send(request, nullptr, 0, H2O_SEND_STATE_FINAL);
  } else {
    h2o_send(request, &body, 1, H2O_SEND_STATE_FINAL);
  }
}

void open_stream(h2o_req_t* request, Connection& connection) {
  request->res.status = 200;
  request->res.reason = "OK";
  request->res.content_length = SIZE_MAX;
  request->http1_is_persistent = 0;
  h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CONTENT_TYPE, nullptr,
                 H2O_STRLIT("text/event-stream"));
  h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CACHE_CONTROL, nullptr, H2O_STRLIT("no-cache"));
  connection.phase = Connection::Phase::kStreaming;
  h2o_start_response(request, connection.stream->generator());
  connection.stream->attach(request, connection);
  connection.worker->watch_for_close(connection);
}

HttpResponse refusal(int status) { return HttpResponse(status, "text/plain", status_text(status)); }

int on_request(h2o_handler_t* self, h2o_req_t* request) {
  ServerCore& core = *reinterpret_cast<AnswerHandler*>(self)->core;
  Connection& connection = *Worker::connection_of(request);
  connection.answered_by_handler = true;
  connection.request = request;
  connection.phase = Connection::Phase::kAnswering;
  connection.phase_at = connection.worker->now();
  // A head read before the server began to stop still gets the last answer.
  if (connection.worker->context().shutdown_requested) request->http1_is_persistent = 0;

  const std::optional<HttpMethod> method = method_named(request->input.method);
  if (!method) {
    core.refusals.count(Refusal::kMethodNotAllowed);
    send_answer(request, refusal(405), false);
    return 0;
  }
  const std::optional<DecodedTarget> target = decode_target_in_place(request->input.path.base, request->input.path.len);
  if (!target) {
    core.refusals.count(Refusal::kNulInPath);
    send_answer(request, refusal(400), *method == HttpMethod::kHead);
    return 0;
  }

  HttpRequest seen;
  seen.method = *method;
  seen.path = target->path;
  seen.query = target->query;
  if (!target->authority.empty()) {
    seen.host = target->authority;
  } else if (request->input.authority.base != core.hostconf->authority.hostport.base) {
    // Without a Host header the library names the default host instead.
    seen.host = terminated(request->input.authority.base, request->input.authority.len);
  } else {
    seen.host = kEmpty;
  }
  seen.referer = header(request, H2O_TOKEN_REFERER);
  seen.user_agent = header(request, H2O_TOKEN_USER_AGENT);
  seen.accept_language = header(request, H2O_TOKEN_ACCEPT_LANGUAGE);
  seen.origin = header_named(request, "origin");
  seen.content_type = header(request, H2O_TOKEN_CONTENT_TYPE);
  seen.accept_encoding = header(request, H2O_TOKEN_ACCEPT_ENCODING);
  seen.if_none_match = header(request, H2O_TOKEN_IF_NONE_MATCH);
  seen.body = *method == HttpMethod::kPost ? body_of(request, connection.socket) : kEmpty;
  seen.client_ipv4 = connection.client_ipv4;

  PoolLender lender(request, connection);
  HttpResponse response(lender);
  auto failed = [&](std::string_view why) {
    const std::string_view query_mark = seen.query.empty() ? "" : "?";
    core.diagnostics.say(DiagnosticTier::kServer, "http: {}: {}",
                         printable(std::string(request->input.method.base, request->input.method.len) + " " +
                                   std::string(seen.path) + std::string(query_mark) + std::string(seen.query)),
                         printable(why));
    if (connection.stream) connection.stream->detach();
    connection.stream.reset();
    response = refusal(500);
  };
  try {
    core.handler(seen, response);
    if (response.status < 200 || response.status > 599) failed("handler answered status " + std::to_string(response.status));
  } catch (const std::exception& error) {
    failed(error.what());
  } catch (...) {
    failed("unknown exception");
  }
  if (response.is_event_stream() && connection.stream) {
    open_stream(request, connection);
  } else {
    connection.stream.reset();
    send_answer(request, response, *method == HttpMethod::kHead);
  }
  return 0;
}

}  // namespace

void register_request_answer(h2o_pathconf_t* pathconf, ServerCore& core) {
  auto* handler = reinterpret_cast<AnswerHandler*>(h2o_create_handler(pathconf, sizeof(AnswerHandler)));
  handler->super.on_req = on_request;
  handler->core = &core;
}

}  // namespace qx9
