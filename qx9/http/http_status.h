// The status lines and the bodies of the answers the server gives itself, one
// text each, shared by whoever gives the same answer (the gateway's 503).
#pragma once

#include <string_view>

#include "qx9/http/static_text.h"

namespace qx9 {

// "<status> <reason>\n"; "" for a status the server never answers itself.
StaticText status_text(int status);
std::string_view reason_phrase(int status);

}  // namespace qx9
