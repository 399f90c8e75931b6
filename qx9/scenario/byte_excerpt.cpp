/*
 * Turns bytes into printable text for reports. escape() handles the single bytes, and the other
 * functions add quotes, cuts and sizes around it. Limits and positions count the original bytes,
 * so the escaped output can be longer than a limit suggests.
 */
#include "qx9/scenario/byte_excerpt.h"

#include <fmt/format.h>

#include <algorithm>

namespace qx9::scenario {
namespace {

constexpr std::size_t kWholeBytes = 120;   // shown whole up to this length
constexpr std::size_t kBefore = 40;        // bytes shown before a difference
constexpr std::size_t kAfter = 80;         // and from it on

std::string escape(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    switch (c) {
      case '\r': shown += "\\r"; break;
      case '\n': shown += "\\n"; break;
      case '\t': shown += "\\t"; break;
      case '"': shown += "\\\""; break;
      case '\\': shown += "\\\\"; break;
      default:
        // A byte from 0x80 up fails one of these tests whether char is signed or not, and is shown
        // in hex.
        if (c >= 0x20 && c < 0x7F) {
          shown += c;
        } else {
          shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        }
    }
  }
  return shown;
}

}  // namespace

std::string escaped_bytes(std::string_view text) { return escape(text); }

std::string escaped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return "\"" + escape(text) + "\"";
  return fmt::format("\"{}\"... ({} bytes)", escape(text.substr(0, limit)), text.size());
}

std::string difference(std::string_view expected, std::string_view got) {
  // If one text begins the other, the mismatch is at the shorter one's end: "abc" and "abcd"
  // differ at 3.
  const auto [mismatch, unused] = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
  const auto at = static_cast<std::size_t>(mismatch - expected.begin());
  if (expected.size() <= kWholeBytes && got.size() <= kWholeBytes)
    return fmt::format("differs at byte {}\nexpected: {}\ngot:      {}", at, escaped(expected), escaped(got));
  // For a difference at byte 100, from is 60 and each stretch shows up to 120 bytes, 60 to 179. At
  // byte 30 it starts from 0.
  const std::size_t from = at > kBefore ? at - kBefore : 0;
  auto stretch = [&](std::string_view text) {
    const std::string_view part = from < text.size() ? text.substr(from, at - from + kAfter) : std::string_view{};
    return std::string(from > 0 ? "..." : "") + "\"" + escape(part) + "\"" +
           (from + part.size() < text.size() ? "..." : "") + fmt::format(" ({} bytes)", text.size());
  };
  return fmt::format("differs at byte {}\nexpected: {}\ngot:      {}", at, stretch(expected), stretch(got));
}

}  // namespace qx9::scenario
