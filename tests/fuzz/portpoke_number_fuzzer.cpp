// portpoke's number conversion on any text, against a second reading of the same
// rules built on the standard library's.
//
// Input: the text, up to its first NUL, as the command line would give it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "boardio/portpoke_number.h"
#include "qx9/machine/diagnostics.h"
#include "tests/fuzz/fuzz_check.h"

namespace qx9::fuzz {
namespace {

std::int32_t expected(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  const bool hexadecimal = text.starts_with('$');
  if (hexadecimal) text.remove_prefix(1);
  if (text.empty()) return 0;
  // No sign may follow: from_chars takes none for an unsigned number.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, hexadecimal ? 16 : 10);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  if (magnitude > limit) return 0;
  const auto bits = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::int32_t got = portpoke::convert(text.c_str());
  const std::int32_t want = expected(text.c_str());
  check(got == want, "\"{}\" converts to {}, want {}", qx9::printable(text.c_str()), got, want);
  return 0;
}
