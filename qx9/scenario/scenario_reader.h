// Reads a scenario file (YAML). Everything is checked before anything runs: a
// mistake, an unknown step or key among them, a bound passed or a drive entry that
// cannot be copied, is one ScenarioError naming the file, the line and column, and
// what was expected there.
#pragma once

#include <filesystem>
#include <string_view>

#include "qx9/scenario/scenario.h"
#include "qx9/scenario/yaml_reader.h"

namespace qx9::scenario {

// Limits of a scenario file, so a runaway generator is told, not run.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxSteps = 100'000;
// Each program has a thread, a 16-bit one a CPU core of its own.
inline constexpr std::size_t kMaxPrograms = 32;

// `shipped_drive` is the drive of a scenario that names none: its `files:` are
// checked against it (none given: they are not).
Scenario read_scenario(const std::filesystem::path& file, const std::filesystem::path& shipped_drive = {});
// The same, of the text the file holds.
Scenario read_scenario_text(std::string_view text, const std::filesystem::path& file,
                            const std::filesystem::path& shipped_drive = {});

}  // namespace qx9::scenario
