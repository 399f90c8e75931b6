/*
 * Runs a list of scenario files in two passes and turns the result into an exit value. The first
 * pass reads each file and checks its program names, collecting errors; the second runs the
 * scenarios in order, printing steps through a callback as they finish. The outcomes gathered on
 * the way feed both the summary and the optional JUnit report.
 */
#include "qx9/scenario/scenario_suite.h"

#include <fmt/format.h>

#include <ostream>

#include "qx9/scenario/junit_report.h"
#include "qx9/scenario/scenario_reader.h"

namespace qx9::scenario {
namespace {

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

}  // namespace

int run_suite(const SuiteOptions& options, const ProgramLookup& lookup, std::ostream& out, std::ostream& errors) {
  std::vector<Scenario> scenarios;
  bool readable = true;
  for (const std::filesystem::path& file : options.files) {
    try {
      scenarios.push_back(read_scenario(file));
      check_programs(scenarios.back(), lookup);
    } catch (const ScenarioError& error) {
      // The loop goes on after an error, so one call reports every file that has one.
      errors << "qx9: " << error.what() << std::endl;
      readable = false;
    }
  }
  if (!readable) return kUnreadable;

  // Outcomes hold pointers to scenarios and steps, so the scenarios vector must not grow or go
  // away from here on.
  std::vector<ScenarioOutcome> outcomes;
  std::size_t failed = 0;
  for (const Scenario& scenario : scenarios) {
    out << "scenario " << scenario.name << " (" << scenario.file.string() << ")" << std::endl;
    outcomes.push_back(run_scenario(scenario, lookup, options.shipped_drive, [&out](const StepOutcome& step) {
      out << fmt::format("  {:<4} line {}: {} {}", step.passed ? "ok" : "FAIL", step.step->line, step.step->kind,
                         step.step->summary)
          << std::endl;
      if (!step.passed) out << indented(step.message) << std::endl;
    }));
    const ScenarioOutcome& outcome = outcomes.back();
    if (!outcome.failure.empty()) out << "  FAIL " << outcome.failure << std::endl;
    // The failing step counts as run: of 5 steps with the third failing, 2 were not run.
    const std::size_t not_run = scenario.steps.size() - outcome.steps.size();
    failed += outcome.passed() ? 0u : 1u;
    out << fmt::format("  {} in {:.3f} s{}", outcome.passed() ? "passed" : "failed", outcome.host_time.count(),
                       not_run == 0 ? "" : fmt::format(" ({} step(s) not run)", not_run))
        << std::endl;
  }
  out << fmt::format("{} passed, {} failed", outcomes.size() - failed, failed) << std::endl;
  if (options.junit) write_junit(*options.junit, outcomes);
  return failed == 0 ? kAllPassed : kSomeFailed;
}

}  // namespace qx9::scenario
