// A fresh front end on a free loopback port per test, its handler recording every
// request it is given, and what the server says captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/http/http_server.h"
#include "qx9/machine/diagnostics.h"

namespace qx9::testing {

// A request as the handler saw it, copied out of the views it was given.
struct SeenRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string path, query, host, referer, user_agent, accept_language, origin, content_type, accept_encoding,
      if_none_match, body;
  std::uint32_t client_ipv4 = 0;
  // Every text was NUL-terminated where it lay.
  bool terminated = false;
};

using Answer = std::function<void(const HttpRequest& request, HttpResponse& response)>;

// "served <path>" as text/plain, copied into the answer's memory.
void serve_path(const HttpRequest& request, HttpResponse& response);

class HttpServerTest : public ::testing::Test {
 protected:
  ~HttpServerTest() override;

  static HttpServerOptions any_port();
  std::uint16_t start(HttpServerOptions options = any_port());

  std::vector<SeenRequest> seen();
  std::vector<std::string> diagnostics();
  // Whether a line containing `text` is said within `bound`.
  bool said_within(std::string_view text, std::chrono::milliseconds bound);

  Answer answer_ = serve_path;
  std::unique_ptr<HttpServer> server_;

 private:
  std::mutex mutex_;
  std::condition_variable said_;
  std::vector<SeenRequest> seen_;
  std::vector<std::string> lines_;
  Diagnostics diagnostics_{[this](std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    said_.notify_all();
  }};
};

}  // namespace qx9::testing
