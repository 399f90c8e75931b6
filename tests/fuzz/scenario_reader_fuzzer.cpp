// The scenario reader on any text: it reads a scenario or refuses it with a
// ScenarioError naming the place; nothing else may come out of it.
//
// Input: the text of a scenario file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qx9/scenario/scenario_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    qx9::scenario::read_scenario_text(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.yaml");
  } catch (const qx9::scenario::ScenarioError&) {
  }
  return 0;
}
