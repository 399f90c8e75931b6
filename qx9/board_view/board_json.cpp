/*
 * Copies board states and port accesses into JSON values, which stay trees until json_text turns
 * them into text. Nothing here keeps state or takes a lock, so the caller has to keep a state from
 * changing while it is being read.
 */
#include "qx9/board_view/board_json.h"

#include <vector>


#include "qx9/boards/zenta_latches.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

nlohmann::json codes(const std::string& text) {
  nlohmann::json row = nlohmann::json::array();
  // Without the cast, a code above 127 would come out negative where char is signed: 0xDF must be
  // told as 223, not -33.
  for (const char c : text) row.push_back(static_cast<unsigned char>(c));
  return row;
}

}  // namespace

nlohmann::json lcd_json(const LcdState& lcd) {
  const auto lines = lcd.visible_lines();
  nlohmann::json ddram = nlohmann::json::array();
  for (std::size_t row = 0; row < LcdState::kRows; ++row) {
    // The display memory is one flat run, so row 1 starts kLineLength cells in. Each row goes out
    // whole, including the cells outside the visible window.
    const auto begin = lcd.ddram.begin() + static_cast<std::ptrdiff_t>(row * LcdState::kLineLength);
    ddram.push_back(std::vector<unsigned>(begin, begin + LcdState::kLineLength));
  }
  nlohmann::json cursor = nullptr;
  // With no cursor position to tell, the value stays null, so the key is there either way.
  if (const auto at = lcd.cursor()) cursor = {{"row", at->row}, {"column", at->column}};
  return {
      {"lines", {printable(lines[0]), printable(lines[1])}},
      {"codes", {codes(lines[0]), codes(lines[1])}},
      {"ddram", ddram},
      {"display_shift", lcd.display_shift},
      {"cursor", cursor},
      {"address", lcd.address},
      {"addressing_cgram", lcd.addressing_cgram},
      {"display_on", lcd.display_on},
      {"cursor_on", lcd.cursor_on},
      {"blink_on", lcd.blink_on},
      {"two_lines", lcd.two_lines},
      {"cgram", lcd.cgram},
      {"violations", lcd.violations},
  };
}

nlohmann::json latches_json(const LatchesState& latches) {
  nlohmann::json all = nlohmann::json::array();
  for (std::size_t i = 0; i < LatchesState::kLatchCount; ++i)
    all.push_back({{"port", ZentaLatches::kFirstPort + i}, {"value", latches.values[i]}});
  return all;
}

nlohmann::json evk7_json(const Evk7State& evk7) {
  return {{"latch", evk7.latch}, {"driven", evk7.driven}, {"driven_levels", evk7.driven_levels},
          {"levels", evk7.levels}};
}

nlohmann::json port_access_json(const PortAccess& access) {
  return {{"time", access.time}, {"port", access.port}, {"access", access_name(access.kind)}, {"value", access.value}};
}

std::string json_text(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line. The default error handler would throw on a string
  // that is not UTF-8, and one odd console byte would then cost the whole event.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qx9
