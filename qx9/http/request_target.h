// The request target as the handler sees it: the path decoded, the query raw, and
// the host of an absolute target (RFC 9112 3.2.2), each NUL-terminated where the
// target lay, so nothing is copied.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qx9 {

enum class TargetForm { kOrigin, kAbsolute, kAsterisk, kInvalid };

// "/x" origin, "http://host/x" absolute, "*" asterisk; anything else invalid.
TargetForm target_form(std::string_view target);

struct DecodedTarget {
  std::string_view path;       // decoded, leading slash, never normalised
  std::string_view query;      // raw, "" if none
  std::string_view authority;  // absolute form only, else ""
};

// Rewrites the `size` bytes at `target` and the one byte after them, which must be
// writable. Nothing for an encoded NUL in the path, which a C string would cut.
std::optional<DecodedTarget> decode_target_in_place(char* target, std::size_t size);

}  // namespace qx9
