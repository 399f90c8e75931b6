// libh2o with nothing of ours on top, the peer the front end is measured against:
// one evloop per worker thread, each on its own SO_REUSEPORT socket, as many
// workers as CPUs in the affinity mask, as the controller's front end has them,
// and a handler that answers every request with the same page from memory. What
// the controller's front end and layer cost is the distance to this.
//
//   qx9_bare_h2o PAGE_FILE
//
// Listens on a free port of 127.0.0.1, says "listening on http://127.0.0.1:PORT/"
// on stderr, and serves until it is killed.
#include <h2o.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qx9/http/capacity.h"
#include "qx9/http/listen_sockets.h"

namespace qx9 {
namespace {

struct PageHandler {
  h2o_handler_t super;
  const std::string* page;
};

int on_request(h2o_handler_t* self, h2o_req_t* request) {
  static h2o_generator_t kGenerator = {nullptr, nullptr};
  const std::string& page = *reinterpret_cast<PageHandler*>(self)->page;
  request->res.status = 200;
  request->res.reason = "OK";
  h2o_add_header(&request->pool, &request->res.headers, H2O_TOKEN_CONTENT_TYPE, nullptr, H2O_STRLIT("text/html"));
  request->res.content_length = page.size();
  h2o_start_response(request, &kGenerator);
  h2o_iovec_t body = h2o_iovec_init(page.data(), page.size());
  h2o_send(request, &body, 1, H2O_SEND_STATE_FINAL);
  return 0;
}

void on_accept(h2o_socket_t* listener, const char* error) {
  if (error != nullptr) return;
  auto* accept_context = static_cast<h2o_accept_ctx_t*>(listener->data);
  while (h2o_socket_t* socket = h2o_evloop_socket_accept(listener)) h2o_accept(accept_context, socket);
}

void serve(h2o_globalconf_t& config, int listen_fd) {
  h2o_context_t context;
  h2o_context_init(&context, h2o_evloop_create(), &config);
  h2o_accept_ctx_t accept_context{};
  accept_context.ctx = &context;
  accept_context.hosts = config.hosts;
  h2o_socket_t* listener = h2o_evloop_socket_create(context.loop, listen_fd, H2O_SOCKET_FLAG_DONT_READ);
  listener->data = &accept_context;
  h2o_socket_read_start(listener, on_accept);
  while (true) h2o_evloop_run(context.loop, INT32_MAX);
}

std::string read_page(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int run(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: qx9_bare_h2o PAGE_FILE\n";
    return 2;
  }
  const std::string page = read_page(argv[1]);
  ::signal(SIGPIPE, SIG_IGN);

  h2o_globalconf_t config;
  h2o_config_init(&config);
  config.http1.upgrade_to_http2 = 0;
  h2o_hostconf_t* host = h2o_config_register_host(&config, h2o_iovec_init(H2O_STRLIT("default")), 65535);
  h2o_pathconf_t* path = h2o_config_register_path(host, "/", 0);
  auto* handler = reinterpret_cast<PageHandler*>(h2o_create_handler(path, sizeof(PageHandler)));
  handler->super.on_req = on_request;
  handler->page = &page;

  const unsigned workers = affinity_cpus();
  const ListenSockets sockets = listen_on("127.0.0.1", 0, workers);
  std::vector<std::thread> threads;
  for (const int fd : sockets.fds) threads.emplace_back(serve, std::ref(config), fd);
  std::cerr << "listening on http://" << sockets.host << ":" << sockets.port << "/" << std::endl;
  for (std::thread& thread : threads) thread.join();
  return 0;
}

}  // namespace
}  // namespace qx9

int main(int argc, char* argv[]) {
  try {
    return qx9::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "qx9_bare_h2o: " << error.what() << "\n";
    return 1;
  }
}
