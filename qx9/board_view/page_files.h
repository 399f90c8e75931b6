// The board view's page and what it loads, built into the launcher so that it
// serves them wherever it runs and fetches nothing from outside. Each is
// compressed once, at its first use, and named by an entity tag of its bytes.
#pragma once

#include <string>
#include <string_view>

namespace qx9 {

struct PageFile {
  std::string_view content_type;
  std::string_view bytes;
  std::string gzipped;  // the same bytes as gzip
  std::string etag;     // "\"<16 hex digits>\""
};

// By request path: "/" is the page, then its style, its modules ("/NAME.js")
// and the elements it draws with ("/wokwi-elements.js"). Null for any other path.
const PageFile* page_file(std::string_view path);

// Whether an Accept-Encoding value takes gzip ("gzip, br"; not "gzip;q=0").
bool accepts_gzip(std::string_view accept_encoding);
// Whether an If-None-Match value names the tag ("*", or one in its list).
bool matches_etag(std::string_view if_none_match, std::string_view etag);

}  // namespace qx9
