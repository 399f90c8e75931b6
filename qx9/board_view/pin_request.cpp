#include "qx9/board_view/pin_request.h"

#include <nlohmann/json.hpp>

#include "qx9/boards/evk7_port.h"

namespace qx9 {
namespace {

// 0 and 1 as numbers, or false and true.
std::optional<bool> level_of(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() && (value == 0 || value == 1)) return value == 1;
  return std::nullopt;
}

}  // namespace

std::variant<PinRequest, std::string> parse_pin_request(std::string_view body) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (request.is_discarded()) return "the body is not JSON";
  if (!request.is_object()) return "the body must be a JSON object such as {\"pin\": 3, \"level\": 1}";
  for (const auto& [name, value] : request.items()) {
    if (name != "pin" && name != "level" && name != "release") return "unknown member \"" + name + "\"";
  }
  const auto pin = request.find("pin");
  if (pin == request.end() || !pin->is_number_integer() || *pin < 0 || *pin >= Evk7Port::kPinCount)
    return "\"pin\" must be a whole number from 0 to 7";
  const auto level = request.find("level");
  const auto release = request.find("release");
  if ((level == request.end()) == (release == request.end()))
    return "give either \"level\" (0 or 1) or \"release\": true";
  PinRequest parsed{pin->get<int>(), std::nullopt};
  if (level != request.end()) {
    parsed.level = level_of(*level);
    if (!parsed.level) return "\"level\" must be 0 or 1";
  } else if (*release != true) {
    return "\"release\" must be true";
  }
  return parsed;
}

}  // namespace qx9
