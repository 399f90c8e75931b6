// The main of every test program. Each run gets a temporary folder of its own
// (TMPDIR, which temp_directory_path() and the programs a test starts go by),
// removed at the end however the tests went, and a run whose tests leave
// anything there fails, naming what they left: nothing piles up in /tmp, and the
// test that would leave it is known. A run killed before its end (a timeout)
// leaves its folder, which the next run removes once that process is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "qx9-tests-";

// The folders of runs whose process has gone, named kPrefix, the process, "-".
void remove_those_of_ended_runs(const fs::path& base) {
  std::error_code error;
  for (fs::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const pid_t process = static_cast<pid_t>(std::atoi(name.c_str() + kPrefix.size()));
    std::error_code ignored;
    if (process > 0 && ::kill(process, 0) != 0 && errno == ESRCH) fs::remove_all(entry->path(), ignored);
  }
}

class TemporaryFolderOfItsOwn : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* given = std::getenv("TMPDIR")) given_ = given;
    remove_those_of_ended_runs(fs::temp_directory_path());
    std::string pattern =
        (fs::temp_directory_path() / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    folder_ = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
  }

  void TearDown() override {
    if (folder_.empty()) return;
    std::vector<std::string> left;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error))
      left.push_back(entry->path().filename().string());
    std::sort(left.begin(), left.end());
    std::string names;
    for (const std::string& name : left) names += " " + name;
    EXPECT_TRUE(left.empty()) << "the tests left in the temporary folder:" << names;
    fs::remove_all(folder_, error);
    if (given_) {
      ::setenv("TMPDIR", given_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> given_;
  fs::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TemporaryFolderOfItsOwn);
  return RUN_ALL_TESTS();
}
