// The JUnit XML a CI system reads: one test case per scenario, the failing step's
// message in its failure.
#pragma once

#include <filesystem>
#include <vector>

#include "qx9/scenario/scenario_runner.h"

namespace qx9::scenario {

// Throws std::runtime_error when the file cannot be written.
void write_junit(const std::filesystem::path& file, const std::vector<ScenarioOutcome>& outcomes);

}  // namespace qx9::scenario
