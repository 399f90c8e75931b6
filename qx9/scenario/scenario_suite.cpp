#include "qx9/scenario/scenario_suite.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#include "qx9/scenario/junit_report.h"
#include "qx9/scenario/scenario_reader.h"

namespace qx9::scenario {
namespace {

namespace fs = std::filesystem;

// Each line of a step's message, set under the step.
std::string indented(const std::string& message) {
  std::string out = "       ";
  // Seven spaces match the two-space margin, four-wide verdict and blank of a step line, so the
  // message starts under the word "line".
  for (const char c : message) out += c == '\n' ? std::string("\n       ") : std::string(1, c);
  return out;
}

// Every program a scenario names is looked up before anything runs.
void check_programs(const Scenario& scenario, const ProgramLookup& lookup) {
  for (const Program& program : scenario.programs) {
    try {
      // The starter is dropped; only the throw matters, and the first bad name ends the check of
      // this scenario.
      lookup(program.what);
    } catch (const std::invalid_argument& error) {
      throw ScenarioError(fmt::format("{}:{}:{}: {}", scenario.file.string(), program.line, program.column,
                                      error.what()));
    }
  }
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const fs::path where = fs::weakly_canonical(path, error), root = fs::canonical(folder, error);
  if (error) return false;
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), where.begin(), where.end());
  return end == root.end();
}

// Why the report cannot go to `report`; empty when it can. Made (empty) when it
// is not there, so a folder that cannot take it is known before anything runs.
std::string unusable_report(const fs::path& report, const std::vector<fs::path>& inputs,
                            const std::vector<fs::path>& drives) {
  std::error_code error;
  if (fs::is_directory(report, error)) return "is a folder";
  for (const fs::path& input : inputs) {
    if (same_file(report, input)) return "is " + input.string() + ", an input: it would be written over";
  }
  for (const fs::path& drive : drives) {
    if (inside(report, drive)) return "is inside the drive " + drive.string() + ", where nothing is written";
  }
  std::ofstream probe(report, std::ios::binary | std::ios::app);
  if (!probe) return "cannot be written";
  return {};
}

fs::path bodies_folder(const SuiteOptions& options) {
  if (!options.junit) return "qx9-test.bodies";
  fs::path folder = *options.junit;
  return folder.replace_extension(".bodies");
}

// The answers of a failed step, each in a file of its own; their paths. A name
// starts with the scenario's place among the files given, so two scenarios of one
// name (a/page.yaml and b/page.yaml) never write over each other's answers, and
// the same command writes the same names again.
std::vector<std::string> write_bodies(const fs::path& folder, std::size_t place, const Scenario& scenario,
                                      const StepOutcome& step) {
  std::vector<std::string> written;
  std::error_code error;
  fs::create_directories(folder, error);
  for (std::size_t i = 0; i < step.responses.size(); ++i) {
    const fs::path file =
        folder / fmt::format("{}-{}-line{}{}.http", place, scenario.file.stem().string(), step.step->line,
                             step.responses.size() == 1 ? "" : fmt::format("-{}", i + 1));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << step.responses[i];
    written.push_back(file.string());
  }
  return written;
}

}  // namespace

int run_suite(const SuiteOptions& options, const ProgramLookup& lookup, std::ostream& out, std::ostream& errors) {
  JunitSuite suite{std::chrono::system_clock::now(), host_name(), {}, {}};
  std::vector<Scenario> scenarios;
  std::vector<fs::path> inputs = options.files, drives = {options.shipped_drive};
  for (const fs::path& file : options.files) {
    try {
      scenarios.push_back(read_scenario(file, options.shipped_drive));
      check_programs(scenarios.back(), lookup);
      for (const Program& program : scenarios.back().programs) inputs.emplace_back(program.what);
      if (scenarios.back().drive) drives.push_back(*scenarios.back().drive);
    } catch (const ScenarioError& error) {
      errors << "qx9: " << error.what() << std::endl;
      suite.unreadable.push_back({file, error.what()});
    }
  }
  // Once every input is known, and before the report of those that cannot be read.
  if (options.junit) {
    if (const std::string why = unusable_report(*options.junit, inputs, drives); !why.empty()) {
      errors << "qx9: --junit " << options.junit->string() << ": " << why << std::endl;
      return kUnreadable;
    }
  }
  if (!suite.unreadable.empty()) {
    if (options.junit) write_junit(*options.junit, suite);
    return kUnreadable;
  }

  std::size_t failed = 0;
  for (std::size_t place = 1; place <= scenarios.size(); ++place) {
    const Scenario& scenario = scenarios[place - 1];
    if (options.interrupt.stop_requested()) break;
    out << "scenario " << scenario.name << " (" << scenario.file.string() << ")" << std::endl;
    const auto said = [&](const StepOutcome& step) {
      out << fmt::format("  {:<4} line {}: {} {}", step.passed ? "ok" : step.stopped ? "STOP" : "FAIL",
                         step.step->line, step.step->kind, step.step->summary)
          << std::endl;
      if (step.passed) return;
      out << indented(step.message) << std::endl;
      if (!options.show_bodies) return;
      for (const std::string& file : write_bodies(bodies_folder(options), place, scenario, step))
        out << indented("answer written to " + file) << std::endl;
    };
    suite.outcomes.push_back(run_scenario(scenario, lookup, options.shipped_drive, said, options.interrupt));
    const ScenarioOutcome& outcome = suite.outcomes.back();
    if (!outcome.error.empty()) out << "  STOP " << outcome.error << std::endl;
    const std::size_t not_run = scenario.steps.size() - outcome.steps.size();
    failed += outcome.passed() ? 0u : 1u;
    out << fmt::format("  {} in {:.3f} s{}", outcome.passed() ? "passed" : "failed", outcome.host_time.count(),
                       not_run == 0 ? "" : fmt::format(" ({} step(s) not run)", not_run))
        << std::endl;
  }
  const bool interrupted = options.interrupt.stop_requested();
  if (interrupted)
    out << fmt::format("interrupted: {} scenario(s) not run", scenarios.size() - suite.outcomes.size()) << std::endl;
  out << fmt::format("{} passed, {} failed", suite.outcomes.size() - failed, failed) << std::endl;
  if (options.junit) write_junit(*options.junit, suite);
  if (interrupted) return kInterrupted;
  return failed == 0 ? kAllPassed : kSomeFailed;
}

}  // namespace qx9::scenario
