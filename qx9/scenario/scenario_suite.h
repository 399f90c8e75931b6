// `qx9 test SCENARIO.yaml...`: reads every scenario first (a mistake in one stops
// all of them before anything runs), then runs each on a fresh controller, saying
// one line per step as it runs and a summary, and writes the JUnit report. The
// report's path is checked before anything is read: never one of the inputs.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <vector>

#include "qx9/scenario/scenario_runner.h"

namespace qx9::scenario {

constexpr int kAllPassed = 0;
constexpr int kSomeFailed = 1;
constexpr int kUnreadable = 2;
// As `qx9 run` after Ctrl-C.
constexpr int kInterrupted = 130;

struct SuiteOptions {
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> junit;
  // Writes the answers of a failed step into a folder beside the report.
  bool show_bodies = false;
  std::filesystem::path shipped_drive;
  // A stop asked of it (SIGINT, SIGTERM) fails the step under way; no further
  // scenario runs, and the summary and the JUnit report are written.
  std::stop_token interrupt;
};

// The report goes to `out`, what cannot be read to `errors`; returns the exit value.
int run_suite(const SuiteOptions& options, const ProgramLookup& lookup, std::ostream& out, std::ostream& errors);

}  // namespace qx9::scenario
