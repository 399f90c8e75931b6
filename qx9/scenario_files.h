// The scenario files `qx9 test` runs. Each word names a file, or a folder that
// stands for its .yaml and .yml files (not those of its subfolders) in name
// order. With a shard, the files are put in the order of their path text and the
// I-th of N parts takes every N-th from the I-th on: every machine given the
// same files runs the same part, the parts together run each file once, and
// their sizes differ by one at most.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qx9/command_line.h"

namespace qx9 {

// Throws UsageError for a folder that holds no scenario.
std::vector<std::filesystem::path> scenario_files(const std::vector<std::string>& words,
                                                  const std::optional<TestShard>& shard);

}  // namespace qx9
