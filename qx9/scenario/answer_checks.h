// What a request step expects of its answer: the status, headers compared whole
// (names in any case), and the checks of the body.
#pragma once

#include <optional>
#include <string>

#include "qx9/scenario/http_client.h"
#include "qx9/scenario/scenario.h"

namespace qx9::scenario {

// The first expectation the answer fails, as the report shows it.
std::optional<std::string> answer_differs(const Request& request, const HttpAnswer& answer);

// The answer as it came: status line, headers, a blank line, the body.
std::string answer_text(const HttpAnswer& answer);

}  // namespace qx9::scenario
