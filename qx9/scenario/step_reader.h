// Reads one step of a scenario after another, knowing the scenario's programs: a
// step names a program that has started by then, a trace window a mark an earlier
// step set.
#pragma once

#include <set>
#include <string>

#include "qx9/scenario/scenario.h"
#include "qx9/scenario/yaml_reader.h"

namespace qx9::scenario {

// Bounds of the steps that let time pass: at most this many ticks (a day and more).
inline constexpr long long kMaxTicks = 100'000'000;
// A wait on a board lets at most this much time pass unless it says `within`.
inline constexpr long long kDefaultWithinTicks = 10'000;
// Host time: the most a step's timeout or a delay may be.
inline constexpr Duration kMaxHostWait = std::chrono::minutes(10);

class StepReader {
 public:
  StepReader(const YamlReader& reader, const Scenario& scenario, Duration default_timeout);
  Step read(const YAML::Node& node);

  // The kinds, in the order the README gives them.
  static std::vector<std::string> kinds();

 private:
  using Fields = YamlReader::Fields;

  void read_request(Step& step, const YAML::Node& node);
  void read_wait_console(Step& step, const YAML::Node& node);
  void read_expect_console(Step& step, const YAML::Node& node);
  void read_console_input(Step& step, const YAML::Node& node);
  void read_start(Step& step, const YAML::Node& node);
  void read_wait_exit(Step& step, const YAML::Node& node);
  void read_expect_lcd(Step& step, const YAML::Node& node);
  void read_wait_lcd(Step& step, const YAML::Node& node);
  void read_expect_latch(Step& step, const YAML::Node& node);
  void read_wait_latch(Step& step, const YAML::Node& node);
  void read_expect_pins(Step& step, const YAML::Node& node);
  void read_wait_pins(Step& step, const YAML::Node& node);
  void read_set_pin(Step& step, const YAML::Node& node);
  void read_release_pin(Step& step, const YAML::Node& node);
  void read_mark_trace(Step& step, const YAML::Node& node);
  void read_expect_trace(Step& step, const YAML::Node& node);
  void read_advance(Step& step, const YAML::Node& node);
  void read_delay(Step& step, const YAML::Node& node);
  void read_expect_diagnostic(Step& step, const YAML::Node& node);
  void read_expect_no_diagnostics(Step& step, const YAML::Node& node);

  using Read = void (StepReader::*)(Step&, const YAML::Node&);
  struct Kind {
    std::string name;
    Read read;
    bool bare;  // may be written without settings
  };
  static const std::vector<Kind>& all_kinds();

  [[noreturn]] void fail(const YAML::Node& node, const std::string& what) const;
  std::string program_of(const Fields& fields) const;
  Duration timeout_of(const Fields& fields) const;
  BusTime ticks_or_duration(const YAML::Node& node, const std::string& what) const;
  std::vector<TextCheck> checks(const Fields& fields, const std::vector<std::string>& keys) const;
  TextCheck check(const YAML::Node& node, const std::string& key) const;
  LcdExpectation lcd(const Fields& fields) const;
  LatchExpectation latch(const Fields& fields) const;
  PinsExpectation pins(const Fields& fields) const;
  BusTime within(const Fields& fields) const;
  PortAccess access(const YAML::Node& node) const;

  const YamlReader& in_;
  const Scenario& scenario_;
  Duration default_timeout_;
  YAML::Mark step_mark_;             // where the step being read begins
  std::set<std::string> started_;    // programs started by the step being read
  std::set<std::string> marks_;      // trace marks set before it
};

}  // namespace qx9::scenario
