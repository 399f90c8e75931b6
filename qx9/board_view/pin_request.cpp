#include "qx9/board_view/pin_request.h"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

#include "qx9/boards/evk7_port.h"

namespace qx9 {
namespace {

// 0 and 1 as numbers, or false and true.
std::optional<bool> level_of(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() && (value == 0 || value == 1)) return value == 1;
  return std::nullopt;
}

// One JSON value and nothing after it but blanks; discarded otherwise, and when
// an object names a member twice (parsers differ in which one they keep, so a
// check and its use could see different pins).
nlohmann::json parse_strict(std::string_view text, bool& duplicate) {
  std::vector<std::set<std::string>> open_objects;
  duplicate = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end) open_objects.pop_back();
    if (event == Event::key && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
    return true;
  };
  return nlohmann::json::parse(text, watch, false);
}

}  // namespace

std::variant<PinRequest, std::string> parse_pin_request(std::string_view body) {
  bool duplicate = false;
  const nlohmann::json request = parse_strict(body, duplicate);
  if (request.is_discarded()) return "the body is not one JSON value";
  if (duplicate) return "the body names a member twice";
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
