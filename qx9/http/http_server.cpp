#include "qx9/http/http_server.h"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "qx9/http/capacity.h"
#include "qx9/http/listen_sockets.h"
#include "qx9/http/server_core.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

// The library writes with plain writev: a client gone would otherwise kill the
// process with SIGPIPE.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

struct HttpServer::Impl {
  std::unique_ptr<ServerCore> core;
  std::vector<std::unique_ptr<Worker>> workers;
  std::string host;
  std::uint16_t port = 0;
  bool stopped = false;
};

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler, Diagnostics& diagnostics)
    : impl_(std::make_unique<Impl>()) {
  ignore_broken_pipes();
  const std::size_t open_files = raise_open_file_limit();
  if (options.threads == 0) options.threads = affinity_cpus();
  if (options.max_connections == 0) options.max_connections = connection_capacity(open_files);
  ListenSockets sockets = listen_on(options.host, options.port, options.threads);
  impl_->host = sockets.host;
  impl_->port = sockets.port;
  const unsigned threads = options.threads;
  const unsigned share = std::max(1u, options.max_connections / threads);
  impl_->core = std::make_unique<ServerCore>(std::move(options), std::move(handler), diagnostics);
  // Each worker's listening socket is its own from here on.
  for (unsigned i = 0; i < threads; ++i) {
    impl_->workers.push_back(std::make_unique<Worker>(*impl_->core, sockets.fds[i], share, i == 0));
  }
  for (const std::unique_ptr<Worker>& worker : impl_->workers) worker->start();
}

HttpServer::~HttpServer() { stop(std::chrono::milliseconds(0)); }

void HttpServer::stop(std::chrono::milliseconds grace) {
  if (impl_->stopped) return;
  impl_->stopped = true;
  for (const std::unique_ptr<Worker>& worker : impl_->workers) worker->request_stop(grace);
  for (const std::unique_ptr<Worker>& worker : impl_->workers) worker->join();
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/"; }

unsigned HttpServer::threads() const { return impl_->core->options.threads; }

unsigned HttpServer::max_connections() const { return impl_->core->options.max_connections; }

}  // namespace qx9
