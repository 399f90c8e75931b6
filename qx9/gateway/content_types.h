// The Content-Type of a file from the web root, by its extension.
#pragma once

#include <string_view>

#include "qx9/http/static_text.h"

namespace qx9 {

// Extensions match case-insensitively ("LOGO.GIF" is image/gif); an unknown or
// missing one gives application/octet-stream.
StaticText content_type_for(std::string_view file_name);

}  // namespace qx9
