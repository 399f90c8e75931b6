// The handler on the library's side: a parsed request to an HttpRequest, the
// handler's HttpResponse to the library's answer.
#pragma once

#include <h2o.h>

namespace qx9 {

struct ServerCore;

void register_request_answer(h2o_pathconf_t* pathconf, ServerCore& core);

}  // namespace qx9
