// The steps that look at the boards, drive their pins and read the trace.
#include <fmt/format.h>

#include <sstream>

#include "qx9/boards/evk7_port.h"
#include "qx9/boards/zenta_latches.h"
#include "qx9/os/task_clock.h"
#include "qx9/scenario/step_reader.h"

namespace qx9::scenario {
namespace {

constexpr std::size_t kLcdColumns = 16;
constexpr std::size_t kLcdRows = 2;
// The mark every scenario has: before its programs started.
constexpr std::string_view kStartMark = "start";

// Puts a bar before each line, so "HELLO" and "BYE" give "|HELLO|BYE". Cursor and display are left
// out, and an expectation without lines has an empty summary.
std::string lcd_summary(const LcdExpectation& lcd) {
  std::string summary;
  for (const std::string& line : lcd.lines) summary += "|" + line;
  return summary;
}

std::string pins_summary(const PinsExpectation& pins) {
  std::string summary;
  if (pins.levels) summary = fmt::format("levels {}", Hex{*pins.levels});
  // The comma appears only after a levels part, so a latch on its own starts the summary.
  if (pins.latch) summary += fmt::format("{}latch {}", summary.empty() ? "" : ", ", Hex{*pins.latch});
  return summary;
}

std::string within_summary(BusTime within) {
  // Dividing by the microseconds in a tick undoes the multiplication that within() applies to its
  // default.
  return fmt::format(" within {} ticks", within / TaskClock::kChipTickMicroseconds);
}

}  // namespace

// Each key is optional, and one that is absent leaves its part of the expectation unset, which
// lcd_differs() then skips or, for lines, does not loop over.
LcdExpectation StepReader::lcd(const Fields& fields) const {
  LcdExpectation lcd;
  if (const auto lines = fields.take("lines")) {
    for (const YAML::Node& line : in_.items(*lines, "lines")) {
      lcd.lines.push_back(in_.text(line, "a line"));
      if (lcd.lines.back().size() > kLcdColumns) fail(line, "a line shows 16 characters");
    }
    // Expected lines are matched to display rows by position, so a third line would have no row to
    // be compared with.
    if (lcd.lines.size() > kLcdRows) fail(*lines, "the display has two lines");
  }
  if (const auto cursor = fields.take("cursor")) {
    // Once a cursor is written, both row and column are needed. The column may go up to 39
    // although a line shows 16 characters, so a cursor outside the visible part can be expected
    // too.
    const Fields at(in_, *cursor, "a cursor", {"row", "column"});
    lcd.cursor = {static_cast<std::size_t>(in_.number(at.need("row"), "row", 0, 1)),
                  static_cast<std::size_t>(in_.number(at.need("column"), "column", 0, 39))};
  }
  if (const auto display = fields.take("display")) lcd.display_on = in_.flag(*display, "display");
  return lcd;
}

LatchExpectation StepReader::latch(const Fields& fields) const {
  LatchExpectation latch;
  // The upper bound is the last latch itself, hence the minus one. This range is what lets the
  // board checks subtract kFirstPort and use the result as an index.
  latch.port = static_cast<std::uint16_t>(in_.number(fields.need("port"), "port", ZentaLatches::kFirstPort,
                                                     ZentaLatches::kFirstPort + ZentaLatches::kLatchCount - 1));
  latch.value = static_cast<std::uint8_t>(in_.number(fields.need("value"), "value", 0, 0xFF));
  return latch;
}

PinsExpectation StepReader::pins(const Fields& fields) const {
  PinsExpectation pins;
  if (const auto levels = fields.take("levels"))
    pins.levels = static_cast<std::uint8_t>(in_.number(*levels, "levels", 0, 0xFF));
  if (const auto latch = fields.take("latch")) pins.latch = static_cast<std::uint8_t>(in_.number(*latch, "latch", 0, 0xFF));
  // With neither part set, pins_differ() would compare nothing and the step would pass whatever
  // the pins showed.
  if (!pins.levels && !pins.latch) fail(fields.node(), "expected \"levels\", \"latch\" or both");
  return pins;
}

BusTime StepReader::within(const Fields& fields) const {
  const auto within = fields.take("within");
  return within ? ticks_or_duration(*within, "within")
                : static_cast<BusTime>(kDefaultWithinTicks) * TaskClock::kChipTickMicroseconds;
}

void StepReader::read_expect_lcd(Step& step, const YAML::Node& node) {
  const ExpectLcd expect{lcd(Fields(in_, node, "an expect-lcd", {"lines", "cursor", "display"}))};
  step.summary = lcd_summary(expect.state);
  step.action = expect;
}

void StepReader::read_wait_lcd(Step& step, const YAML::Node& node) {
  // One Fields object serves lcd(), within() and timeout_of(), each taking its own keys from the
  // same node. A key that one of them reads has to be in this list as well.
  const Fields fields(in_, node, "a wait-lcd", {"lines", "cursor", "display", "within", "timeout"});
  const WaitLcd wait{lcd(fields), within(fields)};
  step.timeout = timeout_of(fields);
  step.summary = lcd_summary(wait.state) + within_summary(wait.within);
  step.action = wait;
}

void StepReader::read_expect_latch(Step& step, const YAML::Node& node) {
  const ExpectLatch expect{latch(Fields(in_, node, "an expect-latch", {"port", "value"}))};
  step.summary = fmt::format("{} = {}", Hex{expect.state.port, 3}, Hex{expect.state.value});
  step.action = expect;
}

void StepReader::read_wait_latch(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a wait-latch", {"port", "value", "within", "timeout"});
  const WaitLatch wait{latch(fields), within(fields)};
  step.timeout = timeout_of(fields);
  step.summary = fmt::format("{} = {}", Hex{wait.state.port, 3}, Hex{wait.state.value}) + within_summary(wait.within);
  step.action = wait;
}

void StepReader::read_expect_pins(Step& step, const YAML::Node& node) {
  ExpectPins expect;
  // A bare number is a short form for levels alone: 255 expects all eight level bits set and
  // leaves the latch unchecked.
  if (node.IsScalar()) {
    expect.state.levels = static_cast<std::uint8_t>(in_.number(node, "pins", 0, 0xFF));
  } else {
    expect.state = pins(Fields(in_, node, "an expect-pins", {"levels", "latch"}));
  }
  step.summary = pins_summary(expect.state);
  step.action = expect;
}

void StepReader::read_wait_pins(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a wait-pins", {"levels", "latch", "within", "timeout"});
  const WaitPins wait{pins(fields), within(fields)};
  step.timeout = timeout_of(fields);
  step.summary = pins_summary(wait.state) + within_summary(wait.within);
  step.action = wait;
}

void StepReader::read_set_pin(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a set-pin", {"pin", "level"});
  // The range is inclusive, so the highest pin is kPinCount - 1.
  const SetPin set{static_cast<int>(in_.number(fields.need("pin"), "pin", 0, Evk7Port::kPinCount - 1)),
                   in_.flag(fields.need("level"), "level")};
  step.summary = fmt::format("pin {} {}", set.pin, set.level ? "high" : "low");
  step.action = set;
}

void StepReader::read_release_pin(Step& step, const YAML::Node& node) {
  // Both the bare number and the map form end in one node, so the range check below covers either
  // and points at the number itself.
  const YAML::Node pin = node.IsScalar() ? node : Fields(in_, node, "a release-pin", {"pin"}).need("pin");
  const ReleasePin release{static_cast<int>(in_.number(pin, "pin", 0, Evk7Port::kPinCount - 1))};
  step.summary = fmt::format("pin {}", release.pin);
  step.action = release;
}

void StepReader::read_mark_trace(Step& step, const YAML::Node& node) {
  const YAML::Node named = node.IsScalar() ? node : Fields(in_, node, "a mark-trace", {"name"}).need("name");
  const std::string name = in_.text(named, "a mark's name", 200);
  // "start" is accepted as a since value without being in marks_, so a mark of that name could not
  // be told from the built-in one.
  if (name.empty() || name == kStartMark) fail(named, "expected a name for the mark other than \"start\"");
  // insert() records the name and tells in one step whether it was already there.
  // read_expect_trace() looks names up in this set, so steps have to be read in scenario order.
  if (!marks_.insert(name).second) fail(named, "mark " + name + " is set twice");
  step.summary = name;
  step.action = MarkTrace{name};
}

PortAccess StepReader::access(const YAML::Node& node) const {
  // "out 0x101 0xFF", "in 0x600 0x08", "in16 0x600 0xFF08"
  std::istringstream words(in_.text(node, "an access", 200));
  // A word that is not there leaves its string empty, and a surplus one lands in more. "out 0x101"
  // leaves value empty, while "in 0x600 0x08 5" puts "5" in more; both are refused below.
  std::string direction, port, value, more;
  words >> direction >> port >> value >> more;
  PortAccess access{};
  if (direction == "out") {
    access.kind = PortAccessKind::kOut8;
  } else if (direction == "in") {
    access.kind = PortAccessKind::kIn8;
  } else if (direction == "in16") {
    access.kind = PortAccessKind::kIn16;
  } else {
    fail(node, "expected an access: out, in or in16, the port and the value, such as \"out 0x101 0xFF\"");
  }
  if (value.empty() || !more.empty()) fail(node, "expected the direction, the port and the value");
  // The words of one access have no marks of their own: a mistake points at the item.
  const auto number = [&](const std::string& word, const std::string& what, long long high) {
    try {
      return in_.number(YAML::Node(word), what, 0, high);
    } catch (const ScenarioError& error) {
      // The caught message may open with a position, which is cut off because fail() reports the
      // item's own. In "a.yaml:3: bad" the first colon followed by a space is at index 8, so the
      // text from index 10, "bad", is kept. Without such a colon the whole message stays.
      const std::string said = error.what();
      const std::size_t colon = said.find(": ");
      fail(node, said.substr(colon == std::string::npos ? 0 : colon + 2));
    }
  };
  access.port = static_cast<std::uint16_t>(number(port, "port", 0xFFFF));
  // The limit depends on the kind, which must be settled by now: 0xFF08 is accepted for in16 but
  // refused for in and out.
  access.value = static_cast<std::uint16_t>(number(value, "value", access.kind == PortAccessKind::kIn16 ? 0xFFFF : 0xFF));
  return access;
}

void StepReader::read_expect_trace(Step& step, const YAML::Node& node) {
  ExpectTrace trace;
  // Stays empty when the node is not a map. The node is then taken as the list of accesses itself,
  // and ports, direction and since remain unset.
  const std::optional<Fields> fields =
      node.IsMap() ? std::optional<Fields>(std::in_place, in_, node, "an expect-trace",
                                           std::vector<std::string>{"accesses", "ports", "direction", "since"})
                   : std::nullopt;
  const YAML::Node accesses = fields ? fields->need("accesses") : node;
  if (const auto ports = fields ? fields->take("ports") : std::nullopt) {
    for (const YAML::Node& port : in_.items(*ports, "ports"))
      trace.ports.push_back(static_cast<std::uint16_t>(in_.number(port, "port", 0, 0xFFFF)));
  }
  if (const auto direction = fields ? fields->take("direction") : std::nullopt) {
    const std::string written = in_.text(*direction, "direction", 10);
    if (written != "in" && written != "out") fail(*direction, "expected in or out for direction, got " + shown_text(written));
    trace.direction = written == "in" ? ExpectTrace::Direction::kIn : ExpectTrace::Direction::kOut;
  }
  if (const auto since = fields ? fields->take("since") : std::nullopt) {
    trace.since = in_.text(*since, "since", 200);
    // marks_ holds only the marks read so far, so naming one that a later step sets is refused
    // here.
    if (*trace.since != kStartMark && !marks_.contains(*trace.since))
      fail(*since, "no mark " + *trace.since + " set by an earlier step; expected start or a mark-trace's name");
  }
  for (const YAML::Node& item : in_.items(accesses, "accesses")) trace.accesses.push_back(access(item));
  // The summary reads the trace, so it has to be built before the trace is moved into the action.
  step.summary = std::to_string(trace.accesses.size()) + " access(es)" + (trace.since ? " since " + *trace.since : "");
  step.action = std::move(trace);
}

}  // namespace qx9::scenario
