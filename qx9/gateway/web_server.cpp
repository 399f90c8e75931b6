#include "qx9/gateway/web_server.h"

namespace qx9 {
namespace {

const char kNotFound[] =
    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
    "<P>Nothing is installed or stored under this name.</P></BODY></HTML>";

CgiRequestData record_data(const HttpRequest& request) {
  CgiRequestData data;
  data.method = request.method == HttpMethod::kPost ? CGI_METHOD_POST : CGI_METHOD_GET;
  data.path = request.path;
  data.host = request.host;
  data.referer = request.referer;
  data.agent = request.user_agent;
  data.language = request.accept_language;
  data.arguments = request.method == HttpMethod::kPost ? request.body : request.query;
  data.remote_ipv4 = request.client_ipv4;
  return data;
}

}  // namespace

WebServer::WebServer(Controller& controller, HttpServerOptions options)
    : controller_(controller),
      gateway_(controller),
      files_(controller.settings().drive()),
      http_(std::move(options), [this](const HttpRequest& request) { return handle(request); }) {}

HttpResponse WebServer::handle(const HttpRequest& request) const {
  if (std::optional<CgiAnswer> answer = gateway_.serve(record_data(request)))
    return {answer->status, std::move(answer->content_type), std::move(answer->body)};
  if (request.method != HttpMethod::kPost) {
    const ServerSettings& settings = controller_.settings();
    if (std::optional<HttpResponse> file = files_.serve(request.path, settings.get(ServerSettings::Name::kRootDirectory),
                                                        settings.get(ServerSettings::Name::kMainPage)))
      return *file;
  }
  return {404, "text/html", kNotFound};
}

}  // namespace qx9
