// What POST /evk7/pins asks: {"pin": 3, "level": 1} drives pin 3 high (level 0
// or 1, or false/true), {"pin": 3, "release": true} lets it follow its latch again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qx9 {

struct PinRequest {
  int pin = 0;
  std::optional<bool> level;  // nothing: release the pin
  bool operator==(const PinRequest&) const = default;
};

// The request, or why the body is not one (one line, for a 400 answer).
std::variant<PinRequest, std::string> parse_pin_request(std::string_view body);

}  // namespace qx9
