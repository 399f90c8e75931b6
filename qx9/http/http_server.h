// The controller's HTTP/1.1 front end on Boost.Asio: reads, bounds and checks each
// request, hands GET, HEAD and POST to the handler and sends its answer. Other
// methods get 405 without reaching the handler. One io_context per worker
// thread, each on a listening socket of its own (SO_REUSEPORT), so a request is
// read, handled and answered on one thread. HTTP/1.1 only, no TLS.
//
// Limits and deadlines, and what is answered past each:
//   request line over kMaxRequestLineBytes           414, connection closed
//   header lines over kMaxHeaderBytes or -Lines       431, connection closed
//   body declared or chunked over kMaxBodyBytes       413, connection closed
//   malformed or ambiguous head (see request_head.h)  400, connection closed
//   head not whole within head_deadline of the connection's start or of the end
//     of the previous answer (pressured_head_deadline above 80 % of capacity)
//                                                     408 if begun, else closed
//   body slower than min_body_rate after body_grace  408, connection closed
//   keep-alive connection idle for idle_deadline      closed; above 80 % of
//                                                     capacity at once
//   answer not taken by the client within answer_deadline   closed
//   answer not given by the handler within response_deadline   503
// A client that half-closes gets its answer, then the connection closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qx9/http/http_handler.h"
#include "qx9/http/request_head.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // numeric IPv4 address, or "localhost"
  std::uint16_t port = 8080;       // 0 takes a free port
  unsigned threads = 0;            // 0: the CPUs this process may run on
  unsigned max_connections = 0;    // 0: sized from the open-file limit
  std::chrono::milliseconds head_deadline{10000};
  std::chrono::milliseconds pressured_head_deadline{2000};
  std::chrono::milliseconds idle_deadline{5000};
  std::chrono::milliseconds body_grace{1000};
  std::size_t min_body_bytes_per_second = 1024;
  std::chrono::milliseconds answer_deadline{30000};
  // A handler's answer, inline or deferred, not given within this: 503.
  std::chrono::milliseconds response_deadline{5000};
  // A worker whose handler has not returned within this is taken for stuck: it
  // stops accepting and a new worker takes its place.
  std::chrono::milliseconds stuck_handler_bound{100};
  // How long a refused client may go on sending before its connection closes,
  // so it still reads the refusal.
  std::chrono::milliseconds linger{2000};
};

class HttpServer {
 public:
  // Listening once constructed; throws std::runtime_error naming the address if
  // it cannot listen. Sized by the open-file limit in force (the launcher raises
  // it); needs no signal disposition of the process.
  HttpServer(HttpServerOptions options, HttpHandler handler, Diagnostics& diagnostics);
  // stop(0), then waits for the handler calls that outlived the stop, as they use
  // what their owner destroys next: a process whose handler never returns ends
  // without destroying its server (the launcher does).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops listening, closes idle connections at once, lets requests in flight
  // finish within `grace`, then closes the rest and returns. A call of the
  // handler that has not returned by then is not waited for here: its worker
  // ends when it returns.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
  // After stop(): whether a handler call outlived it. Its owner then keeps the
  // server, and what the handler uses, to the process's end rather than wait in
  // the destructor for a call that may never return.
  bool handler_outlived_stop() const;

  // The bound port, also when 0 was asked.
  std::uint16_t port() const;
  // "http://127.0.0.1:8080/"
  std::string url() const;
  // As resolved at start.
  unsigned threads() const;
  unsigned max_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx9
