// The handler on the library's side: a parsed request to an HttpRequest, the
// handler's HttpResponse to the library's answer.
#pragma once

#include <h2o.h>

#include <span>
#include <string_view>

#include "qx9/http/http_handler.h"

namespace qx9 {

struct ServerCore;

void register_request_answer(h2o_pathconf_t* pathconf, ServerCore& core);

// Starts and ends the library's answer to `request`; `content_type` is static text
// and `body` stays where it is until the answer is written.
void send_answer(h2o_req_t* request, int status, std::string_view content_type, std::string_view body, bool head_only,
                 std::span<const HttpHeader> headers = {});

}  // namespace qx9
