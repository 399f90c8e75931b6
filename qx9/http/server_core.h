// Inside the front end: what its worker threads share. Each worker runs one
// io_context on a listening socket of its own; a request is read, checked and
// answered on the worker that accepted its connection, so no request crosses a
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qx9/http/deadline_watch.h"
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
  kChunkedBodyRefused,
  kHandlerTooSlow,
};
inline constexpr std::size_t kRefusalKinds = 12;

class RefusalLog {
 public:
  void count(Refusal kind) { counts_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed); }
  // Whether something counted waits to be said.
  bool pending() const;
  // Says what was counted since the last time, one line per kind.
  void flush(Diagnostics& diagnostics);
  // The same, unless another worker said it less than a second before `now_ms`.
  void flush_if_due(Diagnostics& diagnostics, std::uint64_t now_ms);

 private:
  std::array<std::atomic<std::uint64_t>, kRefusalKinds> counts_{};
  std::atomic<std::uint64_t> said_at_ms_{0};
};

struct ServerCore {
  ServerCore(HttpServerOptions server_options, HttpHandler request_handler, Diagnostics& sink)
      : options(std::move(server_options)), handler(std::move(request_handler)), diagnostics(sink) {}

  HttpServerOptions options;
  HttpHandler handler;
  Diagnostics& diagnostics;
  RefusalLog refusals;
  DeadlineWatch& deadlines = DeadlineWatch::shared();
};

}  // namespace qx9
