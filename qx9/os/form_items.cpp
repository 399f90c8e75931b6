/*
 * Splits the text first and decodes afterwards, one item at a time. Decoding must come second: an
 * escaped "%26" is an '&' within a value, not the end of an item.
 */
#include "qx9/os/form_items.h"

#include "qx9/machine/hex_digit.h"

namespace qx9 {

RawFormItem split_form_item(std::string_view text) {
  const std::string_view item = text.substr(0, text.find('&'));
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) return {item, {}};
  // Only the first '=' divides, so "a=b=c" has the value "b=c".
  return {item.substr(0, equals), item.substr(equals + 1)};
}

std::size_t next_form_item(std::string_view text) {
  const std::size_t ampersand = text.find('&');
  // A trailing '&' starts no item.
  if (ampersand == std::string_view::npos || ampersand + 1 == text.size()) return std::string_view::npos;
  // Counted from the start of `text`: 4 for "a=1&b=2".
  return ampersand + 1;
}

std::size_t decode_form_text(std::string_view encoded, char* destination, std::size_t room) {
  std::size_t written = 0;
  // One byte is held back for the NUL: with room 4, "a%20bc" gives "a b" and returns 3.
  for (std::size_t i = 0; i < encoded.size() && written + 1 < room; ++i) {
    char c = encoded[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < encoded.size() && hex_digit(encoded[i + 1]) >= 0 &&
               hex_digit(encoded[i + 2]) >= 0) {
      // "%4A" becomes 4 * 16 + 10 = 74, 'J'. "%00" stores a zero byte, so the returned length can
      // exceed strlen.
      c = static_cast<char>(hex_digit(encoded[i + 1]) << 4 | hex_digit(encoded[i + 2]));
      i += 2;
    }
    destination[written++] = c;
  }
  destination[written] = '\0';
  return written;
}

}  // namespace qx9
