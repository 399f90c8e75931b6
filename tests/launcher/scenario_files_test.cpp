#include "qx9/scenario_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace qx9 {
namespace {

namespace fs = std::filesystem;

class ScenarioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qx9_scenario_files_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "suite" / "deeper");
    for (const char* name : {"b.yaml", "a.yml", "c.yaml", "notes.txt", "deeper/d.yaml"}) std::ofstream(root_ / "suite" / name);
    fs::create_directories(root_ / "suite" / "folder.yaml");
    fs::create_directories(root_ / "empty");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  fs::path root_;
};

TEST_F(ScenarioFiles, AFolderStandsForItsYamlFilesInNameOrder) {
  EXPECT_EQ(scenario_files({at("suite"), "x.yaml"}, std::nullopt),
            (std::vector<fs::path>{at("suite/a.yml"), at("suite/b.yaml"), at("suite/c.yaml"), "x.yaml"}));
  EXPECT_EQ(scenario_files({"z.yaml", "missing.yaml"}, std::nullopt),
            (std::vector<fs::path>{"z.yaml", "missing.yaml"}))
      << "files keep the order given; the reader reports a missing one";
}

TEST_F(ScenarioFiles, AFolderWithoutScenariosIsAMistake) {
  try {
    scenario_files({at("empty")}, std::nullopt);
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_EQ(std::string(error.what()), at("empty") + " holds no scenarios (.yaml)");
  }
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> files;
  for (int n = 0; n < count; ++n) files.push_back("s/" + std::to_string(n) + ".yaml");
  return files;
}

TEST(ScenarioShards, TheShardsTakeEachFileOnceWhateverOrderTheFilesCameIn) {
  std::mt19937 shuffle(7);
  for (const int files : {1, 2, 5, 9, 10, 31}) {
    for (const unsigned count : {1u, 2u, 3u, 7u, 12u}) {
      SCOPED_TRACE(std::to_string(files) + " files in " + std::to_string(count) + " shards");
      const std::vector<std::string> given = numbered(files);
      std::vector<std::string> shuffled = given;
      std::ranges::shuffle(shuffled, shuffle);
      std::vector<fs::path> all;
      std::size_t smallest = SIZE_MAX, largest = 0;
      for (unsigned index = 1; index <= count; ++index) {
        const auto part = scenario_files(given, TestShard{index, count});
        EXPECT_EQ(scenario_files(shuffled, TestShard{index, count}), part) << "shard " << index;
        all.insert(all.end(), part.begin(), part.end());
        smallest = std::min(smallest, part.size());
        largest = std::max(largest, part.size());
      }
      std::ranges::sort(all);
      std::vector<fs::path> expected(given.begin(), given.end());
      std::ranges::sort(expected);
      EXPECT_EQ(all, expected);
      EXPECT_LE(largest - smallest, 1u);
    }
  }
}

TEST(ScenarioShards, TakeEveryNthInThePathsOrder) {
  const std::vector<std::string> given{"b/2.yaml", "a/9.yaml", "b/10.yaml", "a/1.yaml", "c.yaml"};
  EXPECT_EQ(scenario_files(given, TestShard{1, 2}), (std::vector<fs::path>{"a/1.yaml", "b/10.yaml", "c.yaml"}));
  EXPECT_EQ(scenario_files(given, TestShard{2, 2}), (std::vector<fs::path>{"a/9.yaml", "b/2.yaml"}));
  EXPECT_EQ(scenario_files({"only.yaml"}, TestShard{2, 3}), std::vector<fs::path>{}) << "a shard may run nothing";
}

}  // namespace
}  // namespace qx9
