/*
 * Reads leading digits as a count and takes the whole rest as the unit, so blanks, signs and
 * fractions are refused: "1ms" is 1,000,000 ns, "1 ms" is nothing.
 */
#include "qx9/os/duration_text.h"

#include <cctype>
#include <cstddef>

namespace qx9 {
namespace {

// Even 999999999 s is just under 10^18 ns, which fits a signed 64-bit count. Leading zeros use up
// digits too.
constexpr std::size_t kMaxDigits = 9;

}  // namespace

std::optional<std::chrono::nanoseconds> parse_duration_text(std::string_view text) {
  std::size_t digits = 0;
  long long count = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
    count = count * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > kMaxDigits) return std::nullopt;
  const std::string_view unit = text.substr(digits);
  if (unit == "us") return std::chrono::microseconds(count);
  if (unit == "ms") return std::chrono::milliseconds(count);
  if (unit == "s") return std::chrono::seconds(count);
  if (unit.empty() && count == 0) return std::chrono::nanoseconds(0);
  return std::nullopt;
}

}  // namespace qx9
