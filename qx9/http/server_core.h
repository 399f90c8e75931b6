// Inside the front end: what its worker threads share. Each worker runs one h2o
// evloop on a listening socket of its own; a request is read, checked and
// answered on the worker that accepted its connection, so no request crosses a
// thread.
#pragma once

#include <h2o.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qx9/http/http_handler.h"
#include "qx9/http/http_server.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

// Why a request or a connection was refused; each kind is said at most once a
// second, with a count, so no client controls how fast the log grows.
enum class Refusal : std::uint8_t {
  kRequestLineTooLong,
  kHeadersTooLarge,
  kBodyTooLarge,
  kMalformedHead,
  kNulInPath,
  kMethodNotAllowed,
  kHeadTooSlow,
  kBodyTooSlow,
  kIdleClosed,
  kIdleClosedUnderPressure,
  kBodyRefusedByLibrary,
  kHandlerTooSlow,
};
inline constexpr std::size_t kRefusalKinds = 12;

class RefusalLog {
 public:
  void count(Refusal kind) { counts_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed); }
  // Says what was counted since the last time, one line per kind.
  void flush(Diagnostics& diagnostics);

 private:
  std::array<std::atomic<std::uint64_t>, kRefusalKinds> counts_{};
};

// One answer the front end writes itself, framed once at start: "HTTP/1.1 408
// Request Timeout" ... "408 Request Timeout\n".
struct CannedAnswer {
  int status = 0;
  std::string head_before_date;  // status line and the headers before Date
  std::string rest;              // the headers after Date, the blank line, the body
};

struct ServerCore {
  ServerCore(HttpServerOptions server_options, HttpHandler request_handler, Diagnostics& sink);
  ~ServerCore();
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  const CannedAnswer& canned(int status) const;

  HttpServerOptions options;
  HttpHandler handler;
  Diagnostics& diagnostics;
  RefusalLog refusals;
  h2o_globalconf_t globalconf;
  h2o_hostconf_t* hostconf = nullptr;
  std::array<CannedAnswer, 6> canned_answers;  // 400, 408, 413, 414, 431, 503
};

// "<status> <reason>\n", the body of every answer the front end gives itself.
StaticText status_text(int status);
std::string_view reason_phrase(int status);

}  // namespace qx9
