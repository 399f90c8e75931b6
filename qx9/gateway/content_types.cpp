/*
 * Looks up the text after a file name's last dot in a fixed table and gives the type beside it.
 */
#include "qx9/gateway/content_types.h"

#include <array>
#include <utility>

#include "qx9/http/ascii.h"

namespace qx9 {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kContentTypes{{
    {"htm", "text/html"},
    {"html", "text/html"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"ico", "image/x-icon"},
    {"wml", "text/vnd.wap.wml"},
    {"wmls", "text/vnd.wap.wmlscript"},
    {"wbmp", "image/vnd.wap.wbmp"},
}};

}  // namespace

StaticText content_type_for(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || file_name.find_first_of("/\\", dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  // A name ending in a dot gives an empty extension, which matches no entry.
  const std::string_view extension = file_name.substr(dot + 1);
  for (const auto& [known, type] : kContentTypes) {
    if (equal_ignoring_case(extension, known)) return StaticText::of(type);
  }
  return "application/octet-stream";
}

}  // namespace qx9
