// Refusals the server decides itself, from the request head alone, before any of
// the body is read.
#pragma once

#include <microhttpd.h>

#include <optional>
#include <string_view>

#include "qx9/http/http_handler.h"

namespace qx9 {

// A short plain-text answer: "<status> <reason>\n".
HttpResponse refusal(int status, std::string_view reason);

// Over-long request line (414) or headers (431), a body of doubtful length (400:
// the library takes the first of two Content-Length headers, and one beside
// Transfer-Encoding, without complaint), a declared body over kMaxBodyBytes
// (413), or an encoded NUL in the path, which the library's decoding would cut
// the path at (400). `target` is the raw request target.
std::optional<HttpResponse> check_request_head(MHD_Connection* connection, std::string_view method,
                                               std::string_view target, std::string_view version);

}  // namespace qx9
