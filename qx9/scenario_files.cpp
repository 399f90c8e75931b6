/*
 * Turns the given words into the list of files to run. Each word is expanded in turn, a folder
 * through scenarios_in and anything else as a path taken unchecked, so without a shard the order
 * of the words is kept. A shard is applied last, to the joined list.
 */
#include "qx9/scenario_files.h"

#include <algorithm>

namespace qx9 {
namespace {

bool is_scenario(const std::filesystem::directory_entry& entry) {
  const std::filesystem::path extension = entry.path().extension();
  // The extension match is case-sensitive, and a folder named like a scenario is passed over.
  return entry.is_regular_file() && (extension == ".yaml" || extension == ".yml");
}

// A folder's scenarios in name order, as a directory lists them in any order.
std::vector<std::filesystem::path> scenarios_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (is_scenario(entry)) found.push_back(entry.path());
  }
  if (found.empty()) throw UsageError(folder.string() + " holds no scenarios (.yaml)");
  std::ranges::sort(found, {}, &std::filesystem::path::native);
  return found;
}

}  // namespace

std::vector<std::filesystem::path> scenario_files(const std::vector<std::string>& words,
                                                  const std::optional<TestShard>& shard) {
  std::vector<std::filesystem::path> files;
  for (const std::string& word : words) {
    std::error_code error;
    // With an error code, a missing path yields false instead of throwing and is kept as a file.
    if (!std::filesystem::is_directory(word, error)) {
      files.emplace_back(word);  // the reader says what is wrong with it
      continue;
    }
    const std::vector<std::filesystem::path> found = scenarios_in(word);
    files.insert(files.end(), found.begin(), found.end());
  }
  if (!shard) return files;
  // Sorting across all words makes the parts independent of the order the words came in.
  std::ranges::sort(files, {}, &std::filesystem::path::native);
  std::vector<std::filesystem::path> part;
  // The index counts from 1: part 2 of 3 over seven files takes positions 1 and 4. An index past
  // the last file gives an empty part.
  for (std::size_t at = shard->index - 1; at < files.size(); at += shard->count) part.push_back(files[at]);
  return part;
}

}  // namespace qx9
