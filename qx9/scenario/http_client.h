// One HTTP request to the controller's web server, as a browser or curl makes it
// (libcurl), and the answer's bytes kept whole for the report.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace qx9::scenario {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
};

// Throws std::runtime_error with curl's reason when no answer comes within `timeout`,
// or as soon as `interrupt` asks for a stop.
HttpAnswer http_exchange(const std::string& method, const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string* body,
                         std::chrono::milliseconds timeout, std::stop_token interrupt = {});

}  // namespace qx9::scenario
