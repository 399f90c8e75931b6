#include "bench/cgi_request.h"

#include <stdexcept>

namespace qx9::bench {

HttpRequest request_to(HttpMethod method, const char* path, const char* arguments) {
  HttpRequest request;
  request.method = method;
  request.path = path;
  request.query = method == HttpMethod::kPost ? "" : arguments;
  request.body = method == HttpMethod::kPost ? arguments : "";
  request.host = "127.0.0.1:8080";
  request.referer = "";
  request.user_agent = "qx9-bench";
  request.accept_language = "";
  request.client_ipv4 = 0x7F000001;
  return request;
}

char* FrontEndMemory::allocate(std::size_t size) {
  if (size > block_.size()) throw std::length_error("a page bigger than a segment");
  return block_.data();
}

int serve(const CgiGateway& gateway, const HttpRequest& request, FrontEndMemory& memory) {
  HttpResponse response(memory);
  if (!gateway.serve(request, response)) return -1;
  return response.status;
}

}  // namespace qx9::bench
