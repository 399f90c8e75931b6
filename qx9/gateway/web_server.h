// The controller's web server: HTTP on loopback, answered by the installed CGI
// entries first and the web root's files next, as the chip's server does.
#pragma once

#include "qx9/gateway/cgi_gateway.h"
#include "qx9/http/http_server.h"
#include "qx9/gateway/static_files.h"
#include "qx9/os/controller.h"

namespace qx9 {

class WebServer {
 public:
  // Listening once constructed; throws std::runtime_error naming the address.
  WebServer(Controller& controller, HttpServerOptions options);

  void handle(const HttpRequest& request, HttpResponse& response) const;
  std::uint16_t port() const { return http_.port(); }
  std::string url() const { return http_.url(); }
  // Stops listening, closes idle connections at once and lets the requests in
  // flight finish within `grace`.
  void stop(std::chrono::milliseconds grace) { http_.stop(grace); }

 private:
  Controller& controller_;
  CgiGateway gateway_;
  StaticFiles files_;
  HttpServer http_;  // last: it calls handle() from its threads as soon as it is up
};

}  // namespace qx9
