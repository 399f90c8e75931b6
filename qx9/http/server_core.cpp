#include "qx9/http/server_core.h"

#include <stdexcept>

#include "qx9/http/request_answer.h"

namespace qx9 {
namespace {

struct RefusalText {
  std::string_view what;
  int status;  // 0: closed without an answer
};

constexpr std::array<RefusalText, kRefusalKinds> kRefusalTexts{{
    {"request line too long", 414},
    {"header fields too large", 431},
    {"body too large", 413},
    {"malformed or ambiguous request head", 400},
    {"NUL in the path", 400},
    {"method not allowed", 405},
    {"request head too slow", 408},
    {"body too slow", 408},
    {"idle keep-alive connection closed", 0},
    {"idle connection closed near capacity", 0},
    {"malformed or oversized chunked body", 0},
    {"handler did not answer within the response deadline", 503},
}};

CannedAnswer canned_answer(int status) {
  CannedAnswer answer;
  answer.status = status;
  answer.head_before_date = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\nDate: ";
  const std::string_view body = status_text(status);
  answer.rest = "\r\nServer: qx9\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return answer;
}

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return status < 300 ? "OK" : status < 400 ? "Redirection" : status < 500 ? "Client Error" : "Server Error";
  }
}

StaticText status_text(int status) {
  switch (status) {
    case 400: return "400 Bad Request\n";
    case 405: return "405 Method Not Allowed\n";
    case 408: return "408 Request Timeout\n";
    case 413: return "413 Content Too Large\n";
    case 414: return "414 URI Too Long\n";
    case 431: return "431 Request Header Fields Too Large\n";
    case 500: return "500 Internal Server Error\n";
    case 503: return "503 Service Unavailable: the program did not answer in time\n";
    default: return "";
  }
}

void RefusalLog::flush(Diagnostics& diagnostics) {
  for (std::size_t i = 0; i < kRefusalKinds; ++i) {
    const std::uint64_t count = counts_[i].exchange(0, std::memory_order_relaxed);
    if (count == 0) continue;
    const RefusalText& text = kRefusalTexts[i];
    if (text.status != 0) {
      diagnostics.say(DiagnosticTier::kServer, "http: {} ({}): {} since the last report", text.what, text.status, count);
    } else {
      diagnostics.say(DiagnosticTier::kServer, "http: {}: {} since the last report", text.what, count);
    }
  }
}

ServerCore::ServerCore(HttpServerOptions server_options, HttpHandler request_handler, Diagnostics& sink)
    : options(std::move(server_options)), handler(std::move(request_handler)), diagnostics(sink) {
  h2o_config_init(&globalconf);
  globalconf.server_name = h2o_iovec_init(H2O_STRLIT("qx9"));
  // The library refuses a chunked body when it reaches this size; a declared
  // length over kMaxBodyBytes never reaches it.
  globalconf.max_request_entity_size = kMaxBodyBytes + 1;
  // Our deadlines are kept by the workers; the library's own would close
  // without the 408 a begun request is owed.
  globalconf.http1.req_timeout = 24 * 3600 * 1000;
  globalconf.http1.upgrade_to_http2 = 0;
  // A host first, then its path.
  hostconf = h2o_config_register_host(&globalconf, h2o_iovec_init(H2O_STRLIT("default")), 65535);
  h2o_pathconf_t* pathconf = h2o_config_register_path(hostconf, "/", 0);
  register_request_answer(pathconf, *this);
  for (std::size_t i = 0; const int status : {400, 408, 413, 414, 431, 503}) canned_answers[i++] = canned_answer(status);
}

ServerCore::~ServerCore() { h2o_config_dispose(&globalconf); }

const CannedAnswer& ServerCore::canned(int status) const {
  for (const CannedAnswer& answer : canned_answers) {
    if (answer.status == status) return answer;
  }
  return canned_answers[0];
}

}  // namespace qx9
