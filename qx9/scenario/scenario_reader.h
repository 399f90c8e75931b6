// Reads a scenario file (YAML). Everything is checked before anything runs: a
// mistake, an unknown step or key among them, is one ScenarioError naming the
// file, the line and column, and what was expected there.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "qx9/scenario/scenario.h"

namespace qx9::scenario {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits of a scenario file, so a runaway generator is told, not run.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxSteps = 100'000;

Scenario read_scenario(const std::filesystem::path& file);
// The same, of the text the file holds.
Scenario read_scenario_text(std::string_view text, const std::filesystem::path& file);

}  // namespace qx9::scenario
