/*
 * Turns one YAML node of a scenario into a Step: its line, its timeout, a short summary to print
 * and the action to carry out. read looks the step's kind up in the table of all_kinds and calls
 * the method the table gives, which fills in the rest with the help of program_of, timeout_of and
 * checks. Mistakes go through fail, which ties them to a place in the YAML. started_ carries over
 * from one step to the next, so one reader has to read the steps of a scenario in the order they
 * are written.
 */
#include "qx9/scenario/step_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "qx9/os/task_clock.h"

namespace qx9::scenario {
namespace {

// application/x-www-form-urlencoded, as a browser posts a form.
std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Works byte by byte, so "a b&c" becomes "a+b%26c" and a character of several UTF-8 bytes
  // becomes one %XX for each of them.
  auto encode = [](const std::string& text) {
    std::string encoded;
    for (const char c : text) {
      // A plain char may be negative, which std::isalnum does not allow and which would index kHex
      // out of bounds after the shift.
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '*') {
        encoded += c;
      } else if (c == ' ') {
        encoded += '+';
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        encoded += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
      }
    }
    return encoded;
  };
  std::string body;
  // The "=" makes the body non-empty after the first pair even when its name and value are empty,
  // so the "&" is left out only before the first.
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + encode(name) + "=" + encode(value);
  return body;
}

// A path as curl sends it: printable bytes other than space and '#'.
bool sendable(const std::string& target) {
  // Bytes of 0x80 and above are refused whether char is signed or not: they are either negative,
  // and fail the first test, or too large for the second.
  return std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '#'; });
}

// Joins the checks with ", "; no checks give an empty text, which callers test for where a
// separator would be left dangling.
std::string summary_of(const std::vector<TextCheck>& checks) {
  std::string summary;
  for (const TextCheck& check : checks) summary += (summary.empty() ? "" : ", ") + check.summary();
  return summary;
}

}  // namespace

StepReader::StepReader(const YamlReader& reader, const Scenario& scenario, Duration default_timeout)
    : in_(reader), scenario_(scenario), default_timeout_(default_timeout) {
  // Programs without a later start count as started before the first step; the others join
  // started_ when read_start meets their step.
  for (const Program& program : scenario.programs) {
    if (!program.starts_later) started_.insert(program.name);
  }
}

const std::vector<StepReader::Kind>& StepReader::all_kinds() {
  // The last value says whether the kind may be written bare, without settings. The order here is
  // also the order in which an unknown kind's message lists the names.
  static const std::vector<Kind> kinds = {
      {"request", &StepReader::read_request, false},
      {"wait-console", &StepReader::read_wait_console, false},
      {"expect-console", &StepReader::read_expect_console, false},
      {"console-input", &StepReader::read_console_input, false},
      {"start", &StepReader::read_start, false},
      {"wait-exit", &StepReader::read_wait_exit, true},
      {"expect-lcd", &StepReader::read_expect_lcd, false},
      {"wait-lcd", &StepReader::read_wait_lcd, false},
      {"expect-latch", &StepReader::read_expect_latch, false},
      {"wait-latch", &StepReader::read_wait_latch, false},
      {"expect-pins", &StepReader::read_expect_pins, false},
      {"wait-pins", &StepReader::read_wait_pins, false},
      {"set-pin", &StepReader::read_set_pin, false},
      {"release-pin", &StepReader::read_release_pin, false},
      {"mark-trace", &StepReader::read_mark_trace, false},
      {"expect-trace", &StepReader::read_expect_trace, false},
      {"advance", &StepReader::read_advance, false},
      {"delay", &StepReader::read_delay, false},
      {"expect-diagnostic", &StepReader::read_expect_diagnostic, false},
      {"expect-no-diagnostics", &StepReader::read_expect_no_diagnostics, true},
  };
  return kinds;
}

std::vector<std::string> StepReader::kinds() {
  std::vector<std::string> names;
  for (const Kind& kind : all_kinds()) names.push_back(kind.name);
  return names;
}

// Falls back on the mark of the step being read for a node that has no place in the file, such as
// the empty map read makes for a bare step. Callers count on this not returning: read has no
// return after its last fail, and read_wait_console would take front() of an empty list.
void StepReader::fail(const YAML::Node& node, const std::string& what) const {
  in_.fail(node.Mark().is_null() ? step_mark_ : node.Mark(), what);
}

Step StepReader::read(const YAML::Node& node) {
  Step step;
  // Set before the first check, since fail may need it from here on.
  step_mark_ = node.Mark();
  step.line = static_cast<std::size_t>(node.Mark().line) + 1;
  // Stays as it is for kinds that take no timeout; the others overwrite it through timeout_of.
  step.timeout = default_timeout_;
  if (!node.IsScalar() && !(node.IsMap() && node.size() == 1))
    fail(node, "expected a step: a map of one key, the step's kind, such as \"request:\"");
  // yaml-cpp's nodes are handles: each is made once, never assigned.
  const YAML::Node key = node.IsMap() ? node.begin()->first : node;
  // A step written as a bare word gets a null value, the same as one written with a colon and
  // nothing after it, so both take the same path below.
  const YAML::Node value = node.IsMap() ? node.begin()->second : YAML::Node();
  step.kind = in_.text(key, "a step");
  for (const Kind& kind : all_kinds()) {
    if (kind.name != step.kind) continue;
    // A bare kind is handed an empty map in place of null, so its method can look for settings as
    // usual and find none.
    if (value.IsNull() && !kind.bare) fail(key, "step " + kind.name + " needs its settings");
    (this->*kind.read)(step, value.IsNull() ? YAML::Node(YAML::NodeType::Map) : value);
    return step;
  }
  fail(key, "unknown step \"" + step.kind + "\"; expected one of: " + one_of(kinds()));
}

// Finds the program a step is about. The name may be left out only when the scenario has exactly
// one program, and even then that program must have been started by an earlier step if it starts
// later.
std::string StepReader::program_of(const Fields& fields) const {
  const auto named = fields.take("program");
  if (!named && scenario_.programs.size() != 1) fail(fields.node(), "name the program: the scenario starts several");
  const std::string name = named ? in_.text(*named, "program") : scenario_.programs.front().name;
  const auto program = std::find_if(scenario_.programs.begin(), scenario_.programs.end(),
                                    [&name](const Program& each) { return each.name == name; });
  if (program == scenario_.programs.end()) {
    std::vector<std::string> names;
    for (const Program& each : scenario_.programs) names.push_back(each.name);
    // named is set here: a name taken from the scenario's own list is always found, so only a
    // written one can be missing.
    fail(*named, "no program " + name + " in this scenario; expected one of: " + one_of(names));
  }
  if (!started_.contains(name))
    fail(named ? *named : fields.node(), "program " + name + " starts later: no start step has started it yet");
  return name;
}

// Host time, bounded by kMaxHostWait; without the key the scenario's default stands.
Duration StepReader::timeout_of(const Fields& fields) const {
  const auto timeout = fields.take("timeout");
  return timeout ? in_.duration(*timeout, "timeout", kMaxHostWait) : default_timeout_;
}

// Ticks (1 ms of controller time each), or a duration of controller time.
BusTime StepReader::ticks_or_duration(const YAML::Node& node, const std::string& what) const {
  // The last character decides: "250" ends in a digit and is 250 ticks, or 250000 microseconds,
  // while a text that ends in a unit is read as a duration. A node that is not a scalar leaves
  // this empty and goes to the duration reader.
  const std::string written = node.IsScalar() ? node.Scalar() : "";
  if (!written.empty() && std::isdigit(static_cast<unsigned char>(written.back())))
    return static_cast<BusTime>(in_.number(node, what + " (ticks)", 0, kMaxTicks)) * TaskClock::kChipTickMicroseconds;
  // The limit is kMaxTicks turned into milliseconds, so both ways of writing the time have the
  // same maximum.
  const Duration duration =
      in_.duration(node, what + " (ticks, or a duration)",
                   std::chrono::milliseconds(kMaxTicks * TaskClock::kChipTickMicroseconds / 1000));
  // The cast drops any fraction of a microsecond.
  return static_cast<BusTime>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

TextCheck StepReader::check(const YAML::Node& node, const std::string& key) const {
  const std::string text = in_.text(node, key);
  if (key == "contains") return TextCheck::containing(text);
  if (key == "not-contains") return TextCheck::not_containing(text);
  if (key == "matches") {
    try {
      return TextCheck::matching(text);
    } catch (const std::invalid_argument& error) {
      // A bad expression is reported at its place in the scenario while it is read, rather than
      // when the step runs.
      fail(node, std::string("expected a regular expression for matches: ") + error.what());
    }
  }
  // Any other key, "text" and "body" among them, means the whole text.
  return TextCheck::whole(text);
}

// Each of `keys` the map gives, one text or a list of them.
std::vector<TextCheck> StepReader::checks(const Fields& fields, const std::vector<std::string>& keys) const {
  // The checks come in the order of keys, not in that of the YAML, so summaries read the same
  // however the map is arranged. A list of two texts gives two checks and an empty list gives
  // none, which is why callers look at the result rather than at which keys were given.
  std::vector<TextCheck> all;
  for (const std::string& key : keys) {
    const auto given = fields.take(key);
    if (!given) continue;
    if (given->IsSequence()) {
      for (const YAML::Node& item : in_.items(*given, key)) all.push_back(check(item, key));
    } else {
      all.push_back(check(*given, key));
    }
  }
  return all;
}

// Reads the request itself first, then what is expected of its answer. Without "expect", the
// fields for the answer keep their defaults.
void StepReader::read_request(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a request", {"method", "path", "headers", "body", "form", "expect", "timeout"});
  Request request;
  const YAML::Node path = fields.need("path");
  request.target = in_.text(path, "path");
  if (!request.target.starts_with('/')) fail(path, "expected a path that starts with /");
  if (!sendable(request.target))
    fail(path, "expected a path of printable characters, with %20 for a space and %23 for #, got " +
                   shown_text(request.target));
  if (const auto headers = fields.take("headers")) request.headers = in_.pairs(*headers, "headers");
  const auto body = fields.take("body");
  const auto form = fields.take("form");
  if (body && form) fail(*form, "a request has a body or a form, not both");
  if (body) request.body = in_.text(*body, "body");
  if (form) {
    request.body = form_encoded(in_.pairs(*form, "form"));
    // Goes after the headers given in the scenario, which were assigned above; assigning them
    // later would lose this one.
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  // Tests whether there is a body, not whether it has text: an empty one that was given still
  // makes a POST. A method written out replaces this choice.
  request.method = request.body ? "POST" : "GET";
  if (const auto method = fields.take("method")) {
    request.method = in_.text(*method, "method");
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                               [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
      fail(*method, "expected a method in capitals, such as GET or POST, got " + shown_text(request.method));
  }
  if (const auto expect = fields.take("expect")) {
    const Fields expected(in_, *expect, "a request's expect",
                          {"status", "body", "contains", "not-contains", "matches", "headers"});
    if (const auto status = expected.take("status"))
      request.status = static_cast<int>(in_.number(*status, "status", 100, 599));
    request.body_checks = checks(expected, {"body", "contains", "not-contains", "matches"});
    if (const auto headers = expected.take("headers")) request.expected_headers = in_.pairs(*headers, "headers");
  }
  step.timeout = timeout_of(fields);
  // Built before the action is set, because the move leaves the request's strings without a known
  // value.
  step.summary = request.method + " " + request.target;
  step.action = std::move(request);
}

void StepReader::read_wait_console(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a wait-console", {"program", "text", "contains", "matches", "not-contains", "timeout"});
  WaitConsole wait;
  wait.program = program_of(fields);
  // Counts checks rather than keys, so a list of two texts under "contains" is refused just like
  // two different keys.
  const std::vector<TextCheck> until = checks(fields, {"text", "contains", "matches"});
  if (until.size() != 1) fail(fields.node(), "a wait-console waits for one of \"text\", \"contains\" or \"matches\"");
  wait.until = until.front();
  // Kept apart from the text waited for, so a "not-contains" alone does not make a valid
  // wait-console.
  wait.then = checks(fields, {"not-contains"});
  step.timeout = timeout_of(fields);
  step.summary = wait.program + " " + wait.until.summary() + (wait.then.empty() ? "" : ", " + summary_of(wait.then));
  step.action = std::move(wait);
}

void StepReader::read_expect_console(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "an expect-console", {"program", "text", "contains", "not-contains", "matches"});
  ExpectConsole expect{program_of(fields), checks(fields, {"text", "contains", "not-contains", "matches"})};
  // Also catches keys that are there but hold empty lists.
  if (expect.checks.empty())
    fail(fields.node(), "an expect-console needs \"text\", \"contains\", \"not-contains\" or \"matches\"");
  step.summary = expect.program + " " + summary_of(expect.checks);
  step.action = std::move(expect);
}

void StepReader::read_console_input(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a console-input", {"program", "text", "end"});
  // "text" is required even when the step is there for its "end".
  ConsoleInputStep input{program_of(fields), in_.text(fields.need("text"), "text")};
  if (const auto end = fields.take("end")) input.ends = in_.flag(*end, "end");
  step.summary = input.program + " " + shown_text(input.text) + (input.ends ? ", then its end" : "");
  step.action = std::move(input);
}

void StepReader::read_start(Step& step, const YAML::Node& node) {
  // Takes the name alone or a map with "program". The node is a handle, so the copy stays valid
  // after the temporary Fields is gone.
  const YAML::Node named = node.IsScalar() ? node : Fields(in_, node, "a start", {"program"}).need("program");
  const std::string name = in_.text(named, "program");
  // Looks the name up itself, since program_of refuses a program that has not started yet.
  const auto program = std::find_if(scenario_.programs.begin(), scenario_.programs.end(),
                                    [&name](const Program& each) { return each.name == name; });
  if (program == scenario_.programs.end() || !program->starts_later)
    fail(named, "start names a program listed with \"start: later\", not " + name);
  // One insert both refuses a second start and lets the steps after this one name the program.
  if (!started_.insert(name).second) fail(named, "program " + name + " has started already");
  step.summary = name;
  step.action = Start{name};
}

void StepReader::read_wait_exit(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "a wait-exit", {"program", "value", "timeout"});
  // Written bare, this waits for the scenario's only program to end with 0. The program stays in
  // started_, so later steps can still name it.
  WaitExit exit{program_of(fields), 0};
  if (const auto value = fields.take("value")) exit.value = static_cast<int>(in_.number(*value, "value", 0, 255));
  step.timeout = timeout_of(fields);
  step.summary = exit.program + " ends with " + std::to_string(exit.value);
  step.action = exit;
}

void StepReader::read_advance(Step& step, const YAML::Node& node) {
  Advance advance;
  // The map form takes ticks only, but allows a timeout; the short form takes ticks or a duration
  // and keeps the default timeout.
  if (node.IsMap()) {
    const Fields fields(in_, node, "an advance", {"ticks", "timeout"});
    const YAML::Node ticks = fields.need("ticks");
    advance.microseconds =
        static_cast<BusTime>(in_.number(ticks, "ticks", 0, kMaxTicks)) * TaskClock::kChipTickMicroseconds;
    step.timeout = timeout_of(fields);
    step.summary = ticks.Scalar() + " ticks";
  } else {
    advance.microseconds = ticks_or_duration(node, "advance");
    // The same test of the last character as in ticks_or_duration, so "250" is shown as "250
    // ticks" and a duration as it was written. back() needs a text that is not empty, so the value
    // has to be read first.
    step.summary = node.Scalar() + (std::isdigit(static_cast<unsigned char>(node.Scalar().back())) ? " ticks" : "");
  }
  step.action = advance;
}

void StepReader::read_delay(Step& step, const YAML::Node& node) {
  // A wait in host time with the same upper bound as a timeout, unlike advance, which moves
  // controller time.
  step.action = Delay{in_.duration(node, "delay", kMaxHostWait)};
  step.summary = node.Scalar();
}

void StepReader::read_expect_diagnostic(Step& step, const YAML::Node& node) {
  ExpectDiagnostic diagnostic;
  // A plain text is short for "text": the whole diagnostic has to be given.
  if (node.IsScalar()) {
    diagnostic.check = TextCheck::whole(in_.text(node, "a diagnostic"));
  } else {
    const Fields fields(in_, node, "an expect-diagnostic", {"text", "contains", "matches"});
    const std::vector<TextCheck> found = checks(fields, {"text", "contains", "matches"});
    if (found.size() != 1) fail(node, "an expect-diagnostic needs one of \"text\", \"contains\" or \"matches\"");
    diagnostic.check = found.front();
  }
  // An expression is shown with the check's own summary, to tell it from plain text; the other
  // kinds show just their text.
  step.summary = diagnostic.check.kind == TextCheck::Kind::kMatches ? diagnostic.check.summary()
                                                                    : shown_text(diagnostic.check.text);
  step.action = std::move(diagnostic);
}

void StepReader::read_expect_no_diagnostics(Step& step, const YAML::Node& node) {
  const Fields fields(in_, node, "an expect-no-diagnostics", {"contains", "matches"});
  // Both keys may be left out, as in the bare form; the list of checks and the summary are then
  // empty.
  ExpectNoDiagnostics none{checks(fields, {"contains", "matches"})};
  step.summary = summary_of(none.checks);
  step.action = std::move(none);
}

}  // namespace qx9::scenario
