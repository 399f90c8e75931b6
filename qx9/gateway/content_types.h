// The Content-Type of a file from the web root, by its extension.
#pragma once

#include <string_view>

namespace qx9 {

// Extensions match case-insensitively ("LOGO.GIF" is image/gif); an unknown or
// missing one gives application/octet-stream.
std::string_view content_type_for(std::string_view file_name);

}  // namespace qx9
