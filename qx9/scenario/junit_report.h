// The JUnit XML a CI system reads, in the common schema's form: one suite with
// its time stamp and host, one test case per scenario; a failed check is a
// `failure` whose type is the step's kind, what stopped a scenario before its
// checks (a drive that cannot be copied, a program that cannot start) an `error`.
// A scenario file that cannot be read is a test case with an `error` too, so a run
// that exits 2 still leaves its report.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qx9/scenario/scenario_runner.h"

namespace qx9::scenario {

struct Unreadable {
  std::filesystem::path file;
  std::string why;
};

struct JunitSuite {
  std::chrono::system_clock::time_point began;
  std::string hostname;
  std::vector<ScenarioOutcome> outcomes;
  std::vector<Unreadable> unreadable;
};

// Throws std::runtime_error when the file cannot be written.
void write_junit(const std::filesystem::path& file, const JunitSuite& suite);

// The host's name as the report gives it.
std::string host_name();

}  // namespace qx9::scenario
