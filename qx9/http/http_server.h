// The controller's HTTP/1.1 front end on GNU libmicrohttpd: reads and bounds each
// request, hands GET, HEAD and POST to the handler and sends its answer. Other
// methods get 405 without reaching the handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qx9/http/http_handler.h"

namespace qx9 {

// Method, target and version with single spaces, without the CR LF; longer: 414.
inline constexpr std::size_t kMaxRequestLineBytes = 4096;
// Every header counted as "Name: value" CR LF; more in all: 431.
inline constexpr std::size_t kMaxHeaderBytes = 8192;
// Declared or chunked; more: 413.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // numeric IPv4 address, or "localhost"
  std::uint16_t port = 8080;       // 0 takes a free port
  unsigned threads = 4;
  unsigned max_connections = 256;
  // A connection idle this long is closed, also in the middle of a request.
  std::chrono::seconds connection_timeout{10};
  // The library's per-connection pool; it holds the request line and headers,
  // so it must exceed their limits with room to spare.
  std::size_t connection_memory_bytes = 64 * 1024;
};

class HttpServer {
 public:
  // Listening once constructed; throws std::runtime_error naming the address if
  // it cannot listen there.
  HttpServer(HttpServerOptions options, HttpHandler handler);
  // Stops listening and waits for calls of the handler in progress.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port, also when 0 was asked.
  std::uint16_t port() const;
  // "http://127.0.0.1:8080/"
  std::string url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx9
