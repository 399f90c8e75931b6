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

namespace qx9::scenario {

using Duration = std::chrono::nanoseconds;

// A text compared whole, or found inside.
struct TextMatch {
  enum class Kind { kExact, kContains };
  Kind kind = Kind::kExact;
  std::string text;
};

struct Request {
  std::string method = "GET";
  std::string target;  // path with query, leading slash
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<int> status;
  std::optional<std::string> exact_body;
  std::vector<std::string> contains;
  std::vector<std::pair<std::string, std::string>> expected_headers;
};

struct WaitConsole {
  std::string program;
  TextMatch match;
};
struct ExpectConsole {
  std::string program;
  TextMatch match;
};
struct WaitExit {
  std::string program;
  int value = 0;
};
struct ExpectLcd {
  // Each line exact when it has all 16 characters, else the beginning of the line.
  std::vector<std::string> lines;
  std::optional<std::pair<std::size_t, std::size_t>> cursor;  // row, column
  std::optional<bool> display_on;
};
struct ExpectLatch {
  std::uint16_t port = 0;
  std::uint8_t value = 0;
};
struct ExpectPins {
  std::optional<std::uint8_t> levels;
  std::optional<std::uint8_t> latch;
};
struct SetPin {
  int pin = 0;
  bool level = false;
};
struct ReleasePin {
  int pin = 0;
};
struct ExpectTrace {
  std::vector<PortAccess> accesses;  // times unused
  std::vector<std::uint16_t> ports;  // only accesses to these count; empty: all
};
struct Advance {
  BusTime microseconds = 0;
};
struct Delay {
  Duration duration{};
};
struct ExpectDiagnostic {
  TextMatch match;
};
struct ExpectNoDiagnostics {};

using StepAction = std::variant<Request, WaitConsole, ExpectConsole, WaitExit, ExpectLcd, ExpectLatch, ExpectPins,
                                SetPin, ReleasePin, ExpectTrace, Advance, Delay, ExpectDiagnostic,
                                ExpectNoDiagnostics>;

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
