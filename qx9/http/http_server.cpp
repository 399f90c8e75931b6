#include "qx9/http/http_server.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "qx9/http/capacity.h"
#include "qx9/http/listen_sockets.h"
#include "qx9/http/server_core.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

using Clock = std::chrono::steady_clock;

// Workers stuck in a handler at once, past which none is replaced: each keeps a
// thread, and a handler that blocks every call would otherwise take one a call.
constexpr std::size_t kMaxStuckWorkers = 32;

// Waits for each worker to end until `deadline`, and joins those that have.
void join_until(const std::vector<std::shared_ptr<Worker>>& workers, Clock::time_point deadline) {
  for (const std::shared_ptr<Worker>& worker : workers) {
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    if (worker->ended_within(std::chrono::duration_cast<std::chrono::milliseconds>(left))) worker->join();
  }
}

}  // namespace

struct HttpServer::Impl {
  std::shared_ptr<Worker> make_worker(int listen_fd, bool keeps_the_log);
  // On the deadline watch's thread: a worker inside a handler runs no loop, so
  // its listening socket is handed to a new one.
  void replace(Worker& stuck);

  std::shared_ptr<ServerCore> core;
  std::string host;
  std::uint16_t port = 0;
  unsigned share = 0;

  std::mutex mutex;
  bool stopped = false;
  std::vector<std::shared_ptr<Worker>> workers;
  // Workers still in a handler when stop() returned.
  std::vector<std::shared_ptr<Worker>> left;
};

std::shared_ptr<Worker> HttpServer::Impl::make_worker(int listen_fd, bool keeps_the_log) {
  return std::make_shared<Worker>(core, listen_fd, share, keeps_the_log, [this](Worker& stuck) { replace(stuck); });
}

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler, Diagnostics& diagnostics)
    : impl_(std::make_unique<Impl>()) {
  if (options.threads == 0) options.threads = affinity_cpus();
  if (options.max_connections == 0) options.max_connections = connection_capacity(open_file_limit());
  ListenSockets sockets = listen_on(options.host, options.port, options.threads);
  impl_->host = sockets.host;
  impl_->port = sockets.port;
  const unsigned threads = options.threads;
  impl_->share = std::max(1u, options.max_connections / threads);
  impl_->core = std::make_shared<ServerCore>(std::move(options), std::move(handler), diagnostics);
  std::lock_guard lock(impl_->mutex);
  // Each worker's listening socket is its own from here on.
  for (unsigned i = 0; i < threads; ++i) impl_->workers.push_back(impl_->make_worker(sockets.fds[i], i == 0));
  for (const std::shared_ptr<Worker>& worker : impl_->workers) Worker::start(worker);
}

HttpServer::~HttpServer() {
  stop(std::chrono::milliseconds(0));
  // A handler still running uses what its owner is about to destroy.
  for (const std::shared_ptr<Worker>& worker : impl_->left) worker->join();
}

void HttpServer::Impl::replace(Worker& stuck) {
  std::lock_guard lock(mutex);
  if (stopped || stuck.retired()) return;
  // Retired workers that have finished their connections are done with.
  std::erase_if(workers, [](const std::shared_ptr<Worker>& worker) {
    if (!worker->retired() || !worker->finished()) return false;
    worker->join();
    return true;
  });
  const auto retired = std::count_if(workers.begin(), workers.end(),
                                     [](const std::shared_ptr<Worker>& worker) { return worker->retired(); });
  if (static_cast<std::size_t>(retired) >= kMaxStuckWorkers) return;
  // The same listening socket, so what waits in its queue is served too.
  const int listen_fd = ::dup(stuck.listen_fd());
  if (listen_fd < 0) return;
  std::shared_ptr<Worker> fresh = make_worker(listen_fd, stuck.keeps_the_log());
  stuck.retire();
  Worker::start(fresh);
  workers.push_back(std::move(fresh));
  core->diagnostics.say(DiagnosticTier::kServer,
                        "http: a handler has run for {} ms and goes on: a new worker takes new connections",
                        core->options.stuck_handler_bound.count());
}

void HttpServer::stop(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    workers = std::move(impl_->workers);
  }
  for (const std::shared_ptr<Worker>& worker : workers) worker->request_stop(grace);
  // A worker ends within the grace and the closing of what is left, unless it is
  // inside a handler that has not returned: that one is waited for at the end.
  join_until(workers, Clock::now() + grace + std::chrono::milliseconds(50));
  for (const std::shared_ptr<Worker>& worker : workers) {
    if (!worker->finished()) impl_->left.push_back(worker);
  }
}

bool HttpServer::handler_outlived_stop() const {
  return std::any_of(impl_->left.begin(), impl_->left.end(),
                     [](const std::shared_ptr<Worker>& worker) { return !worker->finished(); });
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/"; }

unsigned HttpServer::threads() const { return impl_->core->options.threads; }

unsigned HttpServer::max_connections() const { return impl_->core->options.max_connections; }

}  // namespace qx9
