// A duration as a user writes one: digits and a unit, "50us", "1ms", "2s", or a
// bare "0".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace qx9 {

// Nothing for anything else, or for more than nine digits.
std::optional<std::chrono::nanoseconds> parse_duration_text(std::string_view text);

}  // namespace qx9
