// `qx9 test` as a user runs it in CI: scenario files in a folder of the test's
// own, the whole report on stdout, the mistakes on stderr, the exit value and the
// JUnit file. Host times in the report are shown as "T", the report's time stamp
// and host as "T" and "H".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace qx9::testing {

struct TestRun {
  int exit_value = 0;
  std::string out, err;
};

inline std::string with_times_shown_as_t(const std::string& text) {
  static const std::regex times("( in |time=\")[0-9]+\\.[0-9]{3}");
  static const std::regex stamp("timestamp=\"[0-9T:-]+\" hostname=\"[^\"]+\"");
  return std::regex_replace(std::regex_replace(text, times, "$1T"), stamp, "timestamp=\"T\" hostname=\"H\"");
}

class ScenarioCommandTest : public ::testing::Test {
 protected:
  ScenarioCommandTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("qx9-scenario-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~ScenarioCommandTest() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::filesystem::path temporary() const { return folder_ / "tmp"; }

  // With a temporary folder of the test's own, so what is left there is this run's.
  TestRun qx9_test(const std::vector<std::string>& arguments) const {
    std::filesystem::create_directories(temporary());
    std::vector<std::string> command{"/usr/bin/env", "TMPDIR=" + temporary().string(), QX9_LAUNCHER, "test"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Subprocess child(command);
    TestRun run;
    run.exit_value = child.wait();
    run.out = with_times_shown_as_t(child.out());
    run.err = child.err();
    return run;
  }

  std::filesystem::path folder_;
};

}  // namespace qx9::testing
