// Runs one scenario on a fresh controller of its own: virtual time, its programs,
// its own copy of the drive, and its web server on a free loopback port. Each step
// begins once every program waits (or has ended), so what it sees is exact; the
// first step that fails ends the scenario.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/os/controller.h"
#include "qx9/scenario/scenario.h"

namespace qx9::scenario {

// Starts a program the scenario names on a controller (the launcher's lookup).
using ProgramStarter = std::function<ProgramTask&(Controller&, const std::vector<std::string>&, ConsoleSink)>;
// The starter of the program a scenario names ("reqecho", or a .COM/.EXE path);
// throws std::invalid_argument with the reason when it names none.
using ProgramLookup = std::function<ProgramStarter(const std::string& what)>;

struct StepOutcome {
  const Step* step = nullptr;
  bool passed = false;
  // It failed before it could check anything (an interrupt, a program that cannot
  // start): an error of the scenario rather than a failure of what it checks.
  bool stopped = false;
  std::string message;                 // why it failed: lines with expected and got
  std::vector<std::string> responses;  // the HTTP answers it got, whole, when it failed
  // Stopped by what the scenario needs to run: a program that cannot be loaded or
  // started.
  bool setup = false;
};

struct ScenarioOutcome {
  const Scenario* scenario = nullptr;
  std::vector<StepOutcome> steps;  // those that ran; the last failed unless all passed
  std::string error;               // a scenario that could not start, or whose programs did not end: why
  std::chrono::duration<double> host_time{};
  bool passed() const;
  // Whether it ended on an error rather than a failed check.
  bool stopped() const;
};

// What a step that `interrupt` cut short says.
inline constexpr std::string_view kInterruptedText = "interrupted";

// `on_step` hears of each step as soon as it has run. A stop asked of `interrupt`
// fails the step under way at once.
ScenarioOutcome run_scenario(const Scenario& scenario, const ProgramLookup& lookup,
                             const std::filesystem::path& shipped_drive,
                             const std::function<void(const StepOutcome&)>& on_step, std::stop_token interrupt = {});

}  // namespace qx9::scenario
