// The browser's form encoding, item by item: "name=value&name=value".
#pragma once

#include <cstddef>
#include <string_view>

namespace qx9 {

// The item that starts the text: up to the first '&' (or the end).
struct RawFormItem {
  std::string_view name;   // before the first '=' (the whole item when it has none)
  std::string_view value;  // after it
};
RawFormItem split_form_item(std::string_view text);

// Where the item after the one that starts `text` begins, or npos when none follows.
std::size_t next_form_item(std::string_view text);

// Decodes '+' and %XX into `destination`, a block of `room` bytes, and always
// NUL-terminates; a malformed escape stays as it is. What does not fit is cut.
// Returns the characters written, without the NUL. `room` must be at least 1.
std::size_t decode_form_text(std::string_view encoded, char* destination, std::size_t room);

}  // namespace qx9
