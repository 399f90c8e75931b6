/*
 * Runs an HttpServer for a test and keeps two records, the requests handled and the lines the
 * server says. The handler installed by start stores a copy of each request and then lets answer_
 * fill the response. Server threads write while the test reads, so both records are guarded by
 * mutex_ and handed out as copies. The handler reads answer_ without that lock, so a test sets it
 * before calling start.
 */
#include "tests/http/server_fixture.h"

namespace qx9::testing {
namespace {

// Reads the byte just past the view, so the storage behind it must reach that far.
bool terminated(std::string_view text) { return text.data() != nullptr && text.data()[text.size()] == '\0'; }

SeenRequest copy_of(const HttpRequest& request) {
  SeenRequest seen;
  seen.method = request.method;
  seen.path = request.path;
  seen.query = request.query;
  seen.host = request.host;
  seen.referer = request.referer;
  seen.user_agent = request.user_agent;
  seen.accept_language = request.accept_language;
  seen.origin = request.origin;
  seen.content_type = request.content_type;
  seen.accept_encoding = request.accept_encoding;
  seen.if_none_match = request.if_none_match;
  seen.body = request.body;
  seen.client_ipv4 = request.client_ipv4;
  // Tested on the request's own views, because the std::string copies are always terminated.
  seen.terminated = terminated(request.path) && terminated(request.query) && terminated(request.host) &&
                    terminated(request.referer) && terminated(request.user_agent) &&
                    terminated(request.accept_language) && terminated(request.origin) &&
                    terminated(request.content_type) && terminated(request.accept_encoding) &&
                    terminated(request.if_none_match) && terminated(request.body);
  return seen;
}

}  // namespace

void serve_path(const HttpRequest& request, HttpResponse& response) {
  response.status = 200;
  response.content_type = "text/plain";
  response.copy_body("served " + std::string(request.path));
}

// Members declared after server_ are destroyed before it, yet its threads use the mutex and the
// records, so the server must go first.
HttpServerTest::~HttpServerTest() { server_.reset(); }

HttpServerOptions HttpServerTest::any_port() {
  HttpServerOptions options;
  // Port 0 lets the system pick a free port, which start returns.
  options.port = 0;
  options.threads = 2;
  return options;
}

std::uint16_t HttpServerTest::start(HttpServerOptions options) {
  server_ = std::make_unique<HttpServer>(
      std::move(options),
      [this](const HttpRequest& request, HttpResponse& response) {
        {
          // The lock ends before answer_ runs, so a blocked handler holds up neither seen() nor
          // other requests.
          std::lock_guard lock(mutex_);
          seen_.push_back(copy_of(request));
        }
        answer_(request, response);
      },
      diagnostics_);
  return server_->port();
}

std::vector<SeenRequest> HttpServerTest::seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::string> HttpServerTest::diagnostics() {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool HttpServerTest::said_within(std::string_view text, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so a line said earlier counts too.
  return said_.wait_for(lock, bound, [&] {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

}  // namespace qx9::testing
