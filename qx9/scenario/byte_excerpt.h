// Bytes shown in a report line: escaped as C writes them ("\r\n", "\x01"), and for
// two texts that differ, the stretch around the first difference in each.
#pragma once

#include <string>
#include <string_view>

namespace qx9::scenario {

// The text escaped, without quotes.
std::string escaped_bytes(std::string_view text);
// The text in quotes, escaped; a long one is cut to its first `limit` bytes.
std::string escaped(std::string_view text, std::size_t limit = 200);

// "differs at byte N\nexpected: ...\ngot:      ..." with both texts whole when
// short, else each from a little before byte N, the first where they differ.
std::string difference(std::string_view expected, std::string_view got);

}  // namespace qx9::scenario
