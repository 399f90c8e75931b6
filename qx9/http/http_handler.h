// What the web server hands to whoever answers its requests, and what it takes
// back. The server has already read and bounded the whole request; the handler
// only decides the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qx9 {

enum class HttpMethod { kGet, kHead, kPost };

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  // As the library decodes it, with its leading slash, never normalised:
  // "/../x" arrives as is, so whoever maps it to files must confine it.
  std::string path;
  // Raw text after the first '?', escapes kept; "" if none.
  std::string query;
  std::string host;  // the Host header as sent, "" if none
  std::string referer;
  std::string user_agent;
  std::string accept_language;
  std::string body;  // raw body of a POST, "" otherwise
  // Most significant byte = first dotted part; 0 when the client is not IPv4.
  std::uint32_t client_ipv4 = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // no Content-Type header when empty
  std::string body;          // sent without it for HEAD
};

// Called on the server's pool threads, possibly several at once. An exception
// answers 500 and is reported; the server goes on.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

}  // namespace qx9
