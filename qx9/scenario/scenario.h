// A scenario as read from its file: the controller it runs on and its steps, each
// with where it stands in the file, so a report can point at it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qx9/machine/port_bus.h"
#include "qx9/scenario/text_check.h"

namespace qx9::scenario {

using Duration = std::chrono::nanoseconds;

struct Request {
  std::string method = "GET";
  std::string target;  // path with query, leading slash
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<int> status;
  std::vector<TextCheck> body_checks;
  std::vector<std::pair<std::string, std::string>> expected_headers;
};

struct WaitConsole {
  std::string program;
  TextCheck until;                  // what the wait waits for
  std::vector<TextCheck> then;      // checked once it came
};
struct ExpectConsole {
  std::string program;
  std::vector<TextCheck> checks;
};
struct WaitExit {
  std::string program;
  int value = 0;
};
struct LcdExpectation {
  // Each line exact when it has all 16 characters, else the beginning of the line.
  std::vector<std::string> lines;
  std::optional<std::pair<std::size_t, std::size_t>> cursor;  // row, column
  std::optional<bool> display_on;
};
struct LatchExpectation {
  std::uint16_t port = 0;
  std::uint8_t value = 0;
};
struct PinsExpectation {
  std::optional<std::uint8_t> levels;
  std::optional<std::uint8_t> latch;
};
struct ExpectLcd {
  LcdExpectation state;
};
struct ExpectLatch {
  LatchExpectation state;
};
struct ExpectPins {
  PinsExpectation state;
};
// Lets time pass until the board shows the state, at most `within` of bus time.
struct WaitLcd {
  LcdExpectation state;
  BusTime within = 0;
};
struct WaitLatch {
  LatchExpectation state;
  BusTime within = 0;
};
struct WaitPins {
  PinsExpectation state;
  BusTime within = 0;
};
struct SetPin {
  int pin = 0;
  bool level = false;
};
struct ReleasePin {
  int pin = 0;
};
struct MarkTrace {
  std::string name;
};
struct ExpectTrace {
  enum class Direction { kBoth, kIn, kOut };
  std::vector<PortAccess> accesses;  // times unused
  std::vector<std::uint16_t> ports;  // only accesses to these count; empty: all
  Direction direction = Direction::kBoth;
  std::optional<std::string> since;  // a mark, or "start"; none: since the previous step began
};
struct Advance {
  BusTime microseconds = 0;
};
struct Delay {
  Duration duration{};
};
struct ExpectDiagnostic {
  TextCheck check;
};
// None since the last one taken, or none of those that `checks` finds.
struct ExpectNoDiagnostics {
  std::vector<TextCheck> checks;
};
struct ConsoleInputStep {
  std::string program;
  std::string text;
  bool ends = false;  // nothing comes after it: a read past it finds the input's end
};
struct Start {
  std::string program;
};

using StepAction = std::variant<Request, WaitConsole, ExpectConsole, WaitExit, ExpectLcd, ExpectLatch, ExpectPins,
                                WaitLcd, WaitLatch, WaitPins, SetPin, ReleasePin, MarkTrace, ExpectTrace, Advance,
                                Delay, ExpectDiagnostic, ExpectNoDiagnostics, ConsoleInputStep, Start>;

struct Step {
  std::string kind;     // as written: "request", "wait-console", ...
  std::string summary;  // what the report shows beside it
  std::size_t line = 0;
  Duration timeout{};
  StepAction action;
};

struct Program {
  std::string name;  // how steps name it
  std::string what;  // a linked program's name, or the path of a .COM/.EXE
  std::vector<std::string> arguments;
  bool starts_later = false;  // at its `start` step, not with the scenario
  std::size_t line = 0, column = 0;
};

struct Scenario {
  std::filesystem::path file;
  std::string name;
  std::vector<Program> programs;
  std::optional<std::filesystem::path> drive;  // none: the shipped drive
  std::vector<std::pair<std::filesystem::path, std::string>> files;  // written into the drive's copy
  std::vector<Step> steps;
};

// The default bound of every wait, in host time.
inline constexpr Duration kDefaultTimeout = std::chrono::seconds(5);

}  // namespace qx9::scenario
