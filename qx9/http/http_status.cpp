/*
 * Turns a status number into fixed text: a bare reason phrase, or a whole line with the number and
 * a newline. Both functions are switches over string literals and keep no state.
 */
#include "qx9/http/http_status.h"

namespace qx9 {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status without its own case still gets a phrase, chosen by its range: 201 gives "OK", 302
    // "Redirection", 422 "Client Error" and 502 "Server Error".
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
    // 404, for one, has a phrase above but no text here, so it yields "".
    default: return "";
  }
}

}  // namespace qx9
