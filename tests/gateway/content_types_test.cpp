/*
 * Checks content_type_for against a table of names: the extension decides whatever its case, and a
 * name without a known one gets application/octet-stream.
 */
#include "qx9/gateway/content_types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qx9 {
namespace {

TEST(ContentTypes, FollowTheExtensionInAnyCase) {
  // The last rows are the edges. page.htmx must not pass for htm, and a dot in a directory name
  // does not count: sub.htm/file has no extension, with either kind of slash, while sub/page.htm
  // does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.htm", "text/html"},
      {"INDEX.HTM", "text/html"},
      {"page.html", "text/html"},
      {"Page.Html", "text/html"},
      {"halden.gif", "image/gif"},
      {"logo.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"PHOTO.JPEG", "image/jpeg"},
      {"style.css", "text/css"},
      {"app.js", "text/javascript"},
      {"readme.txt", "text/plain"},
      {"deck.wml", "text/vnd.wap.wml"},
      {"DECK.WML", "text/vnd.wap.wml"},
      {"pin.wbmp", "image/vnd.wap.wbmp"},
      {"archive.tar.gz", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"trailingdot.", "application/octet-stream"},
      {"page.htmx", "application/octet-stream"},
      {"sub.htm/file", "application/octet-stream"},
      {"sub.htm\\file", "application/octet-stream"},
      {"sub/page.htm", "text/html"},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(content_type_for(name), type) << name;
  }
}

}  // namespace
}  // namespace qx9
