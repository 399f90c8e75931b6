// The board view's page and what it loads, built into the launcher so that it
// serves them wherever it runs and fetches nothing from outside.
#pragma once

#include <string_view>

namespace qx9 {

struct PageFile {
  std::string_view content_type;
  std::string_view bytes;
};

// By request path: "/" is the page, then its module, its style and the
// elements it draws with ("/wokwi-elements.js"). Null for any other path.
const PageFile* page_file(std::string_view path);

}  // namespace qx9
