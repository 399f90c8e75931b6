#include "qx9/gateway/web_server.h"

namespace qx9 {
namespace {

const char kNotFound[] =
    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
    "<P>Nothing is installed or stored under this name.</P></BODY></HTML>";

}  // namespace

WebServer::WebServer(Controller& controller, HttpServerOptions options)
    : controller_(controller),
      gateway_(controller),
      files_(controller.settings().drive()),
      http_(std::move(options), [this](const HttpRequest& request) { return handle(request); }) {}

HttpResponse WebServer::handle(const HttpRequest& request) const {
  HttpResponse response;
  if (gateway_.serve(request, response)) return response;
  if (request.method != HttpMethod::kPost) {
    const ServerSettings& settings = controller_.settings();
    if (std::optional<HttpResponse> file = files_.serve(request.path, settings.get(ServerSettings::Name::kRootDirectory),
                                                        settings.get(ServerSettings::Name::kMainPage)))
      return *file;
  }
  return {404, "text/html", kNotFound};
}

}  // namespace qx9
