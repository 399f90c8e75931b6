// portpoke's reading of the number on its command line, apart so that it can be
// tried on any text on its own.
#pragma once

#include <cstdint>

namespace portpoke {

inline int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [+|-] decimal digits, or [+|-] '$' hexadecimal digits, and nothing after them;
// a decimal number within the signed 32-bit range, a hexadecimal one below 2^32
// taken as signed 32-bit. Anything else is 0.
inline std::int32_t convert(const char* text) {
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const bool hexadecimal = *text == '$';
  if (hexadecimal) ++text;
  const std::uint64_t base = hexadecimal ? 16 : 10;
  const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  if (*text == '\0') return 0;
  std::uint64_t magnitude = 0;
  for (; *text != '\0'; ++text) {
    const int digit = digit_value(*text);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) return 0;
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) return 0;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

}  // namespace portpoke
