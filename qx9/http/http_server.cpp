#include "qx9/http/http_server.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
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
  // A watchdog of its own: a worker inside a handler runs no loop, so neither
  // its deadlines nor its accepting can be kept by itself.
  void watch();
  void look_at(const std::shared_ptr<Worker>& worker, Clock::time_point at);
  void replace(const std::shared_ptr<Worker>& stuck);

  std::shared_ptr<ServerCore> core;
  std::string host;
  std::uint16_t port = 0;
  unsigned share = 0;
  bool stopped = false;

  std::mutex mutex;
  std::condition_variable wake;
  bool watching = true;
  std::vector<std::shared_ptr<Worker>> workers;
  // The call each worker was seen in, and since when.
  struct Seen {
    std::uint64_t number = 0;
    Clock::time_point since;
  };
  std::map<const Worker*, Seen> seen;
  std::thread watchdog;
  // Workers still in a handler when stop() returned.
  std::vector<std::shared_ptr<Worker>> left;
};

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
  // Each worker's listening socket is its own from here on.
  for (unsigned i = 0; i < threads; ++i) {
    impl_->workers.push_back(std::make_shared<Worker>(impl_->core, sockets.fds[i], impl_->share, i == 0));
  }
  for (const std::shared_ptr<Worker>& worker : impl_->workers) Worker::start(worker);
  impl_->watchdog = std::thread([impl = impl_.get()] { impl->watch(); });
}

HttpServer::~HttpServer() {
  stop(std::chrono::milliseconds(0));
  // A handler still running uses what its owner is about to destroy.
  for (const std::shared_ptr<Worker>& worker : impl_->left) worker->join();
}

void HttpServer::Impl::watch() {
  const HttpServerOptions& options = core->options;
  // Often enough that a bound is seen passed within half of it again.
  const auto tick = std::clamp(std::min(options.stuck_handler_bound, options.response_deadline) / 2,
                               std::chrono::milliseconds(5), std::chrono::milliseconds(50));
  std::unique_lock lock(mutex);
  while (!wake.wait_for(lock, tick, [this] { return !watching; })) {
    const Clock::time_point at = Clock::now();
    // Copied: a replacement joins the list meanwhile.
    const std::vector<std::shared_ptr<Worker>> now_watched = workers;
    for (const std::shared_ptr<Worker>& worker : now_watched) look_at(worker, at);
    // A retired worker that has finished its connections is done with.
    std::erase_if(workers, [this](const std::shared_ptr<Worker>& worker) {
      if (!worker->retired() || !worker->finished()) return false;
      seen.erase(worker.get());
      worker->join();
      return true;
    });
  }
}

void HttpServer::Impl::look_at(const std::shared_ptr<Worker>& worker, Clock::time_point at) {
  const Worker::HandlerCall call = worker->handler_call();
  if (!call.running) {
    seen.erase(worker.get());
    return;
  }
  auto [entry, first] = seen.try_emplace(worker.get(), Seen{call.number, at});
  if (!first && entry->second.number != call.number) entry->second = Seen{call.number, at};
  const auto running_for = at - entry->second.since;
  if (running_for >= core->options.stuck_handler_bound && !worker->retired()) replace(worker);
  if (running_for >= core->options.response_deadline) worker->answer_stuck_call(call.number);
}

void HttpServer::Impl::replace(const std::shared_ptr<Worker>& stuck) {
  const auto retired = std::count_if(workers.begin(), workers.end(),
                                            [](const std::shared_ptr<Worker>& worker) { return worker->retired(); });
  if (static_cast<std::size_t>(retired) >= kMaxStuckWorkers) return;
  // The same listening socket, so what waits in its queue is served too.
  const int listen_fd = ::dup(stuck->listen_fd());
  if (listen_fd < 0) return;
  auto fresh = std::make_shared<Worker>(core, listen_fd, share, stuck->keeps_the_log());
  stuck->retire();
  Worker::start(fresh);
  workers.push_back(std::move(fresh));
  core->diagnostics.say(DiagnosticTier::kServer,
                        "http: a handler has run for {} ms and goes on: a new worker takes new connections",
                        core->options.stuck_handler_bound.count());
}

void HttpServer::stop(std::chrono::milliseconds grace) {
  if (impl_->stopped) return;
  impl_->stopped = true;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->watching = false;
  }
  impl_->wake.notify_all();
  impl_->watchdog.join();
  for (const std::shared_ptr<Worker>& worker : impl_->workers) worker->request_stop(grace);
  // A worker ends within the grace and the closing of what is left, unless it is
  // inside a handler that has not returned: that one is waited for at the end.
  join_until(impl_->workers, Clock::now() + grace + std::chrono::milliseconds(50));
  for (const std::shared_ptr<Worker>& worker : impl_->workers) {
    if (!worker->finished()) impl_->left.push_back(worker);
  }
  impl_->workers.clear();
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/"; }

unsigned HttpServer::threads() const { return impl_->core->options.threads; }

unsigned HttpServer::max_connections() const { return impl_->core->options.max_connections; }

}  // namespace qx9
