// The boards' states as the board view's JSON shows them. Character codes stay
// numbers (the glass has glyphs for all 256); the text beside them is for people.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "qx9/boards/board_states.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

nlohmann::json lcd_json(const LcdState& lcd);
nlohmann::json latches_json(const LatchesState& latches);
nlohmann::json evk7_json(const Evk7State& evk7);
nlohmann::json port_access_json(const PortAccess& access);

// On one line; bytes that are not UTF-8 (a program's console may hold any) are
// replaced, so the text is always valid JSON.
std::string json_text(const nlohmann::json& value);

}  // namespace qx9
