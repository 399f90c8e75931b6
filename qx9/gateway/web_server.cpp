/*
 * Offers each request to the CGI gateway, then, unless it is a POST, to the static files, and
 * answers 404 when neither serves it.
 */
#include "qx9/gateway/web_server.h"

namespace qx9 {
namespace {

const char kNotFound[] =
    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
    "<P>Nothing is installed or stored under this name.</P></BODY></HTML>";

}  // namespace

// options.response_deadline is read before `options` is moved from: members are initialized in the
// order they are declared, gateway_ before http_.
WebServer::WebServer(Controller& controller, HttpServerOptions options)
    : controller_(controller),
      gateway_(controller, options.response_deadline),
      files_(controller.settings().drive()),
      http_(std::move(options), [this](const HttpRequest& request, HttpResponse& response) { handle(request, response); },
            controller.diagnostics()) {}

void WebServer::handle(const HttpRequest& request, HttpResponse& response) const {
  if (gateway_.serve(request, response)) return;
  if (request.method != HttpMethod::kPost) {
    const ServerSettings& settings = controller_.settings();
    if (files_.serve(request.path, settings.get(ServerSettings::Name::kRootDirectory),
                     settings.get(ServerSettings::Name::kMainPage), response))
      return;
  }
  response.status = 404;
  response.content_type = "text/html";
  response.body = kNotFound;
}

}  // namespace qx9
