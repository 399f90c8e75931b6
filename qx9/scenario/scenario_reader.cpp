/*
 * Turns the YAML text of a scenario into a Scenario, throwing ScenarioError at the first mistake
 * it meets. read_scenario loads the bytes and hands them to read_scenario_text, which parses them
 * and lets ScenarioReader walk the tree. The default timeout and the programs are read before the
 * steps, because steps fall back on the one and are checked against the other. A step's kind picks
 * a member function from a table, and that function fills in the step's action. Reader holds the
 * shared conversions from a node to a value, and its nested Fields checks the keys of a map.
 */
#include "qx9/scenario/scenario_reader.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "qx9/boards/evk7_port.h"
#include "qx9/boards/zenta_latches.h"
#include "qx9/os/duration_text.h"
#include "qx9/os/task_clock.h"
#include "qx9/scenario/byte_excerpt.h"

namespace qx9::scenario {
namespace {

// The runner takes a line as whole when it has LcdState::kVisibleColumns characters and as a
// beginning when it is shorter, so this width has to agree with that one.
constexpr std::size_t kLcdColumns = 16;
// The runner uses an expected line's position as an index into an array of LcdState::kRows lines,
// so a larger limit here would let it read past the end.
constexpr std::size_t kLcdRows = 2;

std::string shown_text(const std::string& text) { return escaped(text, 60); }

// A joined list of names, for "expected one of".
std::string one_of(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// "${NAME}" and "${NAME:-default}" from the environment, as a shell expands them,
// so a scenario can name an executable the build made wherever the build is.
std::string expand_environment(const std::string& text) {
  // With OUT unset, "${OUT:-build}/APP.COM" gives "build/APP.COM"; with OUT set to "/tmp" it gives
  // "/tmp/APP.COM". What is put in is not scanned again, so a value that itself holds "${" stays
  // as it is.
  std::string expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("${", at);
    const std::size_t close = open == std::string::npos ? open : text.find('}', open);
    // An opening without its closing brace is no reference: the loop ends and the rest of the text
    // is copied unchanged.
    if (close == std::string::npos) break;
    expanded += text.substr(at, open - at);
    const std::string inside = text.substr(open + 2, close - open - 2);
    // Without ":-" dash is npos, and substr(0, npos) then takes everything between the braces as
    // the name.
    const std::size_t dash = inside.find(":-");
    const std::string name = inside.substr(0, dash);
    const char* value = std::getenv(name.c_str());
    // A variable that is set but empty counts as unset, which is what ":-" means in a shell. When
    // there is no default either, the reference is replaced by nothing.
    if (value != nullptr && *value != '\0') {
      expanded += value;
    } else if (dash != std::string::npos) {
      expanded += inside.substr(dash + 2);
    }
    at = close + 1;
  }
  return expanded + text.substr(at);
}

// Converts single YAML nodes to checked values for one file. Each conversion takes a `what`, the
// name of the thing in the scenario's terms, and reports a bad node through fail(), so messages
// share one form and carry a position where the node has one.
class Reader {
 public:
  explicit Reader(std::filesystem::path file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const YAML::Mark& mark, const std::string& what) const {
    std::ostringstream said;
    said << file_.string();
    if (!mark.is_null()) said << ":" << mark.line + 1 << ":" << mark.column + 1;
    said << ": " << what;
    throw ScenarioError(said.str());
  }
  [[noreturn]] void fail(const YAML::Node& at, const std::string& what) const { fail(at.Mark(), what); }

  // A map's keys, each to be taken once; finish() refuses any left over.
  class Fields {
   public:
    // Unknown and repeated keys are refused here, before a caller looks at a value, so a misspelt
    // optional key cannot pass as one left out. `known` must therefore list every key the caller
    // takes. The Reader is kept by reference and has to outlive the Fields.
    Fields(const Reader& reader, const YAML::Node& map, std::string what, std::vector<std::string> known)
        : reader_(reader), map_(map), what_(std::move(what)), known_(std::move(known)) {
      if (!map.IsMap()) reader.fail(map, "expected a map for " + what_ + " (keys " + one_of(known_) + ")");
      for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string key = reader.text(it->first, "a key");
        if (std::find(known_.begin(), known_.end(), key) == known_.end())
          reader.fail(it->first, "unknown key \"" + key + "\" in " + what_ + "; expected one of: " + one_of(known_));
        if (fields_.contains(key)) reader.fail(it->first, "key \"" + key + "\" given twice in " + what_);
        // emplace builds the node in place; going through operator[] would assign to a node, which
        // yaml-cpp treats as more than copying a handle.
        fields_.emplace(key, it->second);
      }
    }
    // Leaves the key in the map, so the same key may be asked for again, as read() does with
    // "name" and "programs". An empty optional means that the key is not there; a key written
    // without a value gives a null node instead.
    std::optional<YAML::Node> take(const std::string& key) const {
      const auto found = fields_.find(key);
      if (found == fields_.end()) return std::nullopt;
      return found->second;
    }
    YAML::Node need(const std::string& key) const {
      const auto found = take(key);
      // A missing key has no place of its own, so the message points at the map that lacks it.
      if (!found) reader_.fail(map_, what_ + " needs \"" + key + "\"");
      return *found;
    }
    const YAML::Node& node() const { return map_; }

   private:
    const Reader& reader_;
    YAML::Node map_;
    std::string what_;
    std::vector<std::string> known_;
    std::map<std::string, YAML::Node> fields_;
  };

  std::string text(const YAML::Node& node, const std::string& what) const {
    if (!node.IsScalar()) fail(node, "expected a text for " + what);
    return node.Scalar();
  }

  // Decimal, or hexadecimal after 0x, within [low, high].
  long long number(const YAML::Node& node, const std::string& what, long long low, long long high) const {
    // A list or map is read as an empty text here, which fails the digit check below and so ends
    // in the same message as a bad number.
    const std::string written = node.IsScalar() ? node.Scalar() : "";
    const bool hex = written.size() > 2 && written[0] == '0' && (written[1] == 'x' || written[1] == 'X');
    const std::string digits = hex ? written.substr(2) : written;
    // Nine digits at most keep stoll from overflowing: even 0xFFFFFFFFF is far below the limit of
    // long long. Signs and spaces are no digits, so "-1" is refused here and not by the range.
    const bool valid = !digits.empty() && digits.size() <= 9 &&
                       std::all_of(digits.begin(), digits.end(), [hex](char c) {
                         return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                    : std::isdigit(static_cast<unsigned char>(c)) != 0;
                       });
    if (!node.IsScalar() || !valid)
      fail(node, "expected a number (decimal, or hexadecimal after 0x) for " + what + ", got " +
                     (node.IsScalar() ? shown_text(written) : std::string("no text")));
    // The base is given outright, so a leading zero does not mean octal: "010" is 10, while "0x10"
    // is 16.
    const long long value = std::stoll(digits, nullptr, hex ? 16 : 10);
    if (value < low || value > high)
      fail(node, what + " is " + std::to_string(low) + " to " + std::to_string(high) + ", not " + written);
    return value;
  }

  // The words are compared as written, in lower case, and anything else is an error rather than
  // false; "On" is refused.
  bool flag(const YAML::Node& node, const std::string& what) const {
    const std::string written = node.IsScalar() ? node.Scalar() : "";
    if (written == "1" || written == "true" || written == "on" || written == "high") return true;
    if (written == "0" || written == "false" || written == "off" || written == "low") return false;
    fail(node, "expected on/off (true/false, 1/0, high/low) for " + what + ", got " + shown_text(written));
  }

  Duration duration(const YAML::Node& node, const std::string& what) const {
    const std::string written = node.IsScalar() ? node.Scalar() : "";
    const auto parsed = parse_duration_text(written);
    if (!parsed) fail(node, "expected a duration such as 200ms, 5s or 50us for " + what + ", got " + shown_text(written));
    return *parsed;
  }

  // The pairs stay in a list, in the order the map yields them, since a form's body and a
  // request's headers are built in that order. Unlike Fields, this looks for no repeated names.
  std::vector<std::pair<std::string, std::string>> pairs(const YAML::Node& node, const std::string& what) const {
    if (!node.IsMap()) fail(node, "expected a map of texts for " + what);
    std::vector<std::pair<std::string, std::string>> all;
    for (auto it = node.begin(); it != node.end(); ++it)
      all.emplace_back(text(it->first, what), text(it->second, what));
    return all;
  }

  std::vector<YAML::Node> items(const YAML::Node& node, const std::string& what) const {
    if (!node.IsSequence()) fail(node, "expected a list for " + what);
    return {node.begin(), node.end()};
  }

  // The two keys exclude each other: has_value() is equal on both sides when both are given and
  // when neither is, and both cases fail. The caller's Fields must list "text" and "contains"
  // among its known keys.
  TextMatch match(const Fields& fields, const std::string& what) const {
    const auto exact = fields.take("text");
    const auto contains = fields.take("contains");
    if (exact.has_value() == contains.has_value())
      fail(fields.node(), what + " needs one of \"text\" (the whole text) or \"contains\"");
    if (exact) return {TextMatch::Kind::kExact, text(*exact, "text")};
    return {TextMatch::Kind::kContains, text(*contains, "contains")};
  }

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// application/x-www-form-urlencoded, as a browser posts a form.
std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto encode = [](const std::string& text) {
    std::string encoded;
    for (const char c : text) {
      // The byte is made unsigned first, because a negative char would be out of range for isalnum
      // and would index kHex below its start. A UTF-8 letter is encoded byte by byte: C3 A9
      // becomes "%C3%A9".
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
  // A pair adds at least its "=", so the body is empty just before the first pair and "&" goes
  // between pairs only. The pairs a: "x y" and b: "1&2" become "a=x+y&b=1%262".
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + encode(name) + "=" + encode(value);
  return body;
}

// Fills the Scenario it was given from the root node. Both references must outlive it, and read()
// is meant for an empty Scenario, since programs, files and steps are appended.
class ScenarioReader {
 public:
  ScenarioReader(const Reader& reader, Scenario& scenario) : in_(reader), scenario_(scenario) {}

  void read(const YAML::Node& root) {
    const Reader::Fields fields(in_, root, "a scenario", {"name", "programs", "drive", "files", "timeout", "steps"});
    // A scenario without a name is called after its file, without folder and extension:
    // tests/boot.yaml becomes "boot".
    scenario_.name = fields.take("name") ? in_.text(*fields.take("name"), "name") : in_.file().stem().string();
    // This has to come before the steps: read_step copies default_timeout_ into each step as it
    // goes, so a later change would not reach them.
    if (const auto timeout = fields.take("timeout")) default_timeout_ = in_.duration(*timeout, "timeout");
    const std::filesystem::path folder = in_.file().parent_path();
    for (const YAML::Node& item : in_.items(fields.need("programs"), "programs")) read_program(item, folder);
    if (scenario_.programs.empty()) in_.fail(fields.need("programs"), "expected at least one program");
    if (const auto drive = fields.take("drive")) {
      // A relative drive is looked up from the scenario's own folder, not from the working
      // directory. An absolute one stays as it is, because joining with an absolute path drops the
      // left side.
      scenario_.drive = folder / expand_environment(in_.text(*drive, "drive"));
      std::error_code unreadable;
      // The overload with an error code returns false where the other would throw a
      // filesystem_error, so an unreadable path also ends in a message that points at the drive
      // key.
      if (!std::filesystem::is_directory(*scenario_.drive, unreadable))
        in_.fail(*drive, "expected a folder for drive; there is none at " + scenario_.drive->string());
    }
    if (const auto files = fields.take("files")) read_files(*files);
    const YAML::Node steps = fields.need("steps");
    // The count is checked before the first step is converted, so an oversized list costs no
    // further work. A node that is no list passes by here and is refused by items() below.
    if (steps.IsSequence() && steps.size() > kMaxSteps)
      in_.fail(steps, "a scenario has at most " + std::to_string(kMaxSteps) + " steps");
    for (const YAML::Node& step : in_.items(steps, "steps")) scenario_.steps.push_back(read_step(step));
  }

 private:
  using Fields = Reader::Fields;

  void read_program(const YAML::Node& item, const std::filesystem::path& folder) {
    Program program;
    program.line = static_cast<std::size_t>(item.Mark().line) + 1;
    program.column = static_cast<std::size_t>(item.Mark().column) + 1;
    if (item.IsScalar()) {
      program.what = in_.text(item, "a program");
    } else {
      const Fields fields(in_, item, "a program", {"program", "args"});
      program.what = in_.text(fields.need("program"), "program");
      if (const auto arguments = fields.take("args")) {
        for (const YAML::Node& argument : in_.items(*arguments, "args"))
          program.arguments.push_back(in_.text(argument, "an argument"));
      }
    }
    // Expansion comes before the path is looked at, because the variable may supply the folder or
    // the extension that makes this a file.
    program.what = expand_environment(program.what);
    const std::filesystem::path path(program.what);
    // A folder or an extension marks a file; a bare word is a linked program's name. With the
    // scenario in tests, "bin/APP.COM" gets the name "APP.COM" and becomes tests/bin/APP.COM,
    // while "clock" keeps its text for both.
    const bool file = path.has_parent_path() || path.has_extension();
    program.name = file ? path.filename().string() : program.what;
    if (file && path.is_relative()) program.what = (folder / path).string();
    for (const Program& other : scenario_.programs) {
      // Steps name a program by its file name alone, so two files of the same name in different
      // folders clash too.
      if (other.name == program.name) in_.fail(item, "program " + program.name + " is started twice");
    }
    scenario_.programs.push_back(std::move(program));
  }

  void read_files(const YAML::Node& files) {
    if (!files.IsMap()) in_.fail(files, "expected a map of drive paths to their contents for files");
    for (auto it = files.begin(); it != files.end(); ++it) {
      // c_str() ends the path at the first NUL, so the check below judges the same text that the
      // operating system would be given.
      const std::filesystem::path path = in_.text(it->first, "a file's path").c_str();
      bool inside = path.is_relative() && !path.empty();
      // The path is later joined to the drive copy's folder, so absolute paths and "." or ".."
      // anywhere in them are refused: "web/PAGE.HTM" passes, "web/../../x" does not.
      for (const auto& part : path) inside = inside && part != ".." && part != ".";
      if (!inside) in_.fail(it->first, "expected a path inside the drive, such as web/PAGE.HTM, not " + path.string());
      scenario_.files.emplace_back(path, in_.text(it->second, "a file's contents"));
    }
  }

  // The name of the program a step is about. It may be left out when the scenario starts exactly
  // one program; otherwise it must be one of the names read_program gave, which the runner relies
  // on when it looks up the task.
  std::string program_of(const Fields& fields) const {
    if (const auto named = fields.take("program")) {
      const std::string name = in_.text(*named, "program");
      for (const Program& program : scenario_.programs) {
        if (program.name == name) return name;
      }
      std::vector<std::string> names;
      for (const Program& program : scenario_.programs) names.push_back(program.name);
      in_.fail(*named, "no program " + name + " in this scenario; expected one of: " + one_of(names));
    }
    if (scenario_.programs.size() != 1) in_.fail(fields.node(), "name the program: the scenario starts several");
    return scenario_.programs.front().name;
  }

  Duration timeout_of(const Fields& fields) const {
    const auto timeout = fields.take("timeout");
    return timeout ? in_.duration(*timeout, "timeout") : default_timeout_;
  }

  using StepRead = void (ScenarioReader::*)(Step&, const YAML::Node&);
  // A new kind of step needs an entry here, an action type in StepAction and a perform() for that
  // type in the runner. The table is a list rather than a map so that the names appear in an error
  // in this order.
  static const std::vector<std::pair<std::string, StepRead>>& step_kinds() {
    static const std::vector<std::pair<std::string, StepRead>> kinds = {
        {"request", &ScenarioReader::read_request},
        {"wait-console", &ScenarioReader::read_wait_console},
        {"expect-console", &ScenarioReader::read_expect_console},
        {"wait-exit", &ScenarioReader::read_wait_exit},
        {"expect-lcd", &ScenarioReader::read_lcd},
        {"expect-latch", &ScenarioReader::read_latch},
        {"expect-pins", &ScenarioReader::read_pins},
        {"set-pin", &ScenarioReader::read_set_pin},
        {"release-pin", &ScenarioReader::read_release_pin},
        {"expect-trace", &ScenarioReader::read_trace},
        {"advance", &ScenarioReader::read_advance},
        {"delay", &ScenarioReader::read_delay},
        {"expect-diagnostic", &ScenarioReader::read_diagnostic},
        {"expect-no-diagnostics", &ScenarioReader::read_no_diagnostics},
    };
    return kinds;
  }

  Step read_step(const YAML::Node& node) {
    Step step;
    step.line = static_cast<std::size_t>(node.Mark().line) + 1;
    // Kinds that take no timeout of their own keep this one, and the runner still needs it to
    // bound the wait before the step.
    step.timeout = default_timeout_;
    if (!node.IsScalar() && !(node.IsMap() && node.size() == 1))
      in_.fail(node, "expected a step: a map of one key, the step's kind, such as \"request:\"");
    // yaml-cpp's nodes are handles: each is made once, never assigned.
    const YAML::Node key = node.IsMap() ? node.begin()->first : node;
    // A step written as a bare word, such as "- expect-no-diagnostics", has no value and gets a
    // null node. For the other kinds a null value is an error, whether the word stands alone or is
    // followed by an empty "request:".
    const YAML::Node value = node.IsMap() ? node.begin()->second : YAML::Node();
    step.kind = in_.text(key, "a step");
    std::vector<std::string> names;
    for (const auto& [name, read] : step_kinds()) {
      // The names are gathered on the way, so once the loop ends without a match the list for the
      // message is complete.
      names.push_back(name);
      if (name != step.kind) continue;
      if (value.IsNull() && name != "expect-no-diagnostics") in_.fail(key, "step " + name + " needs its settings");
      (this->*read)(step, value);
      return step;
    }
    in_.fail(key, "unknown step \"" + step.kind + "\"; expected one of: " + one_of(names));
  }

  void read_request(Step& step, const YAML::Node& node) {
    const Fields fields(in_, node, "a request", {"method", "path", "headers", "body", "form", "expect", "timeout"});
    Request request;
    request.target = in_.text(fields.need("path"), "path");
    // The runner cuts off the first character before it appends the target to the server's url, so
    // a target without the slash would lose a real character.
    if (!request.target.starts_with('/')) in_.fail(*fields.take("path"), "expected a path that starts with /");
    if (const auto headers = fields.take("headers")) request.headers = in_.pairs(*headers, "headers");
    const auto body = fields.take("body");
    const auto form = fields.take("form");
    if (body && form) in_.fail(*form, "a request has a body or a form, not both");
    if (body) request.body = in_.text(*body, "body");
    if (form) {
      request.body = form_encoded(in_.pairs(*form, "form"));
      request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    // The presence of a body decides, not its length, so an empty body still makes a POST. A
    // method given outright replaces this choice.
    request.method = request.body ? "POST" : "GET";
    if (const auto method = fields.take("method")) {
      request.method = in_.text(*method, "method");
      if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                                 [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
        in_.fail(*method, "expected a method in capitals, such as GET or POST, got " + shown_text(request.method));
    }
    if (const auto expect = fields.take("expect")) {
      const Fields expected(in_, *expect, "a request's expect", {"status", "body", "contains", "headers"});
      if (const auto status = expected.take("status")) request.status = static_cast<int>(in_.number(*status, "status", 100, 599));
      if (const auto exact = expected.take("body")) request.exact_body = in_.text(*exact, "body");
      if (const auto contains = expected.take("contains")) {
        // One text or a list of them; each has to be found in the answer's body, in no particular
        // order.
        if (contains->IsSequence()) {
          for (const YAML::Node& item : in_.items(*contains, "contains")) request.contains.push_back(in_.text(item, "contains"));
        } else {
          request.contains.push_back(in_.text(*contains, "contains"));
        }
      }
      if (const auto headers = expected.take("headers")) request.expected_headers = in_.pairs(*headers, "headers");
    }
    step.timeout = timeout_of(fields);
    step.summary = request.method + " " + request.target;
    step.action = std::move(request);
  }

  void read_wait_console(Step& step, const YAML::Node& node) { read_console<WaitConsole>(step, node, true); }
  void read_expect_console(Step& step, const YAML::Node& node) { read_console<ExpectConsole>(step, node, false); }
  void read_delay(Step& step, const YAML::Node& node) {
    step.action = Delay{in_.duration(node, "delay")};
    step.summary = node.Scalar();
  }
  void read_no_diagnostics(Step& step, const YAML::Node&) { step.action = ExpectNoDiagnostics{}; }

  // Shared by both console steps. They differ in "timeout": for expect-console it is not among the
  // known keys, so writing it there is an error instead of being ignored. Action must begin with
  // the program and the match, in that order, for the braces below.
  template <class Action>
  void read_console(Step& step, const YAML::Node& node, bool waits) {
    const Fields fields(in_, node, "a " + step.kind,
                        waits ? std::vector<std::string>{"program", "text", "contains", "timeout"}
                              : std::vector<std::string>{"program", "text", "contains"});
    Action action{program_of(fields), in_.match(fields, step.kind)};
    if (waits) step.timeout = timeout_of(fields);
    step.summary = action.program + (action.match.kind == TextMatch::Kind::kExact ? " is " : " has ") +
                   shown_text(action.match.text);
    step.action = std::move(action);
  }

  void read_wait_exit(Step& step, const YAML::Node& node) {
    const Fields fields(in_, node, "a wait-exit", {"program", "value", "timeout"});
    WaitExit exit{program_of(fields), 0};
    if (const auto value = fields.take("value")) exit.value = static_cast<int>(in_.number(*value, "value", 0, 255));
    step.timeout = timeout_of(fields);
    step.summary = exit.program + " ends with " + std::to_string(exit.value);
    step.action = exit;
  }

  void read_lcd(Step& step, const YAML::Node& node) {
    const Fields fields(in_, node, "an expect-lcd", {"lines", "cursor", "display"});
    ExpectLcd lcd;
    if (const auto lines = fields.take("lines")) {
      for (const YAML::Node& line : in_.items(*lines, "lines")) {
        lcd.lines.push_back(in_.text(line, "a line"));
        // The size is counted in bytes, so a character that takes several in UTF-8 counts as
        // several.
        if (lcd.lines.back().size() > kLcdColumns) in_.fail(line, "a line shows 16 characters");
      }
      if (lcd.lines.size() > kLcdRows) in_.fail(*lines, "the display has two lines");
    }
    if (const auto cursor = fields.take("cursor")) {
      const Fields at(in_, *cursor, "a cursor", {"row", "column"});
      // The column goes up to 39, past the 16 that show, because the cursor can stand in the part
      // of a row that is not visible.
      lcd.cursor = {static_cast<std::size_t>(in_.number(at.need("row"), "row", 0, 1)),
                    static_cast<std::size_t>(in_.number(at.need("column"), "column", 0, 39))};
    }
    if (const auto display = fields.take("display")) lcd.display_on = in_.flag(*display, "display");
    for (const std::string& line : lcd.lines) step.summary += "|" + line;
    step.action = std::move(lcd);
  }

  void read_latch(Step& step, const YAML::Node& node) {
    const Fields fields(in_, node, "an expect-latch", {"port", "value"});
    ExpectLatch latch;
    // The range ends at the last latch, not one past it, as the runner subtracts kFirstPort from
    // the port and uses the rest as a latch's number.
    latch.port = static_cast<std::uint16_t>(in_.number(fields.need("port"), "port", ZentaLatches::kFirstPort,
                                                       ZentaLatches::kFirstPort + ZentaLatches::kLatchCount - 1));
    latch.value = static_cast<std::uint8_t>(in_.number(fields.need("value"), "value", 0, 0xFF));
    step.summary = fmt::format("{} = {}", Hex{latch.port, 3}, Hex{latch.value});
    step.action = latch;
  }

  void read_pins(Step& step, const YAML::Node& node) {
    ExpectPins pins;
    // A plain number is short for the levels alone; the map form can ask for the levels, the latch
    // or both, and what is left out is not compared.
    if (node.IsScalar()) {
      pins.levels = static_cast<std::uint8_t>(in_.number(node, "pins", 0, 0xFF));
    } else {
      const Fields fields(in_, node, "an expect-pins", {"levels", "latch"});
      if (const auto levels = fields.take("levels")) pins.levels = static_cast<std::uint8_t>(in_.number(*levels, "levels", 0, 0xFF));
      if (const auto latch = fields.take("latch")) pins.latch = static_cast<std::uint8_t>(in_.number(*latch, "latch", 0, 0xFF));
    }
    if (pins.levels) step.summary = fmt::format("levels {}", Hex{*pins.levels});
    if (pins.latch) step.summary += fmt::format("{}latch {}", step.summary.empty() ? "" : ", ", Hex{*pins.latch});
    step.action = pins;
  }

  int pin_number(const YAML::Node& node) const {
    return static_cast<int>(in_.number(node, "pin", 0, Evk7Port::kPinCount - 1));
  }

  void read_set_pin(Step& step, const YAML::Node& node) {
    const Fields fields(in_, node, "a set-pin", {"pin", "level"});
    const SetPin set{pin_number(fields.need("pin")), in_.flag(fields.need("level"), "level")};
    step.summary = fmt::format("pin {} {}", set.pin, set.level ? "high" : "low");
    step.action = set;
  }

  void read_release_pin(Step& step, const YAML::Node& node) {
    const ReleasePin release{node.IsScalar() ? pin_number(node)
                                             : pin_number(Fields(in_, node, "a release-pin", {"pin"}).need("pin"))};
    step.summary = fmt::format("pin {}", release.pin);
    step.action = release;
  }

  PortAccess access(const YAML::Node& node) const {
    // "out 0x101 0xFF", "in 0x600 0x08", "in16 0x600 0xFF08"
    std::istringstream words(in_.text(node, "an access"));
    std::string direction, port, value, more;
    // The fourth word is read just to notice it: "out 0x101" leaves value empty, "out 0x101 0xFF
    // 1" fills more, and both are refused below.
    words >> direction >> port >> value >> more;
    PortAccess access{};
    if (direction == "out") {
      access.kind = PortAccessKind::kOut8;
    } else if (direction == "in") {
      access.kind = PortAccessKind::kIn8;
    } else if (direction == "in16") {
      access.kind = PortAccessKind::kIn16;
    } else {
      in_.fail(node, "expected an access: out, in or in16, the port and the value, such as \"out 0x101 0xFF\"");
    }
    if (value.empty() || !more.empty()) in_.fail(node, "expected the direction, the port and the value");
    // Wrapping the word in a node lets number() check it with its usual rules. Such a node has no
    // mark, so the error carries no position until read_trace adds one.
    access.port = static_cast<std::uint16_t>(in_.number(YAML::Node(port), "port", 0, 0xFFFF));
    access.value = static_cast<std::uint16_t>(
        in_.number(YAML::Node(value), "value", 0, access.kind == PortAccessKind::kIn16 ? 0xFFFF : 0xFF));
    return access;
  }

  void read_trace(Step& step, const YAML::Node& node) {
    ExpectTrace trace;
    // A plain list is short for the accesses without a choice of ports. An empty list is valid and
    // expects that no access was made.
    const std::optional<Fields> fields =
        node.IsMap() ? std::optional<Fields>(std::in_place, in_, node, "an expect-trace",
                                             std::vector<std::string>{"accesses", "ports"})
                     : std::nullopt;
    const YAML::Node accesses = fields ? fields->need("accesses") : node;
    if (const auto ports = fields ? fields->take("ports") : std::nullopt) {
      for (const YAML::Node& port : in_.items(*ports, "ports"))
        trace.ports.push_back(static_cast<std::uint16_t>(in_.number(port, "port", 0, 0xFFFF)));
    }
    for (const YAML::Node& item : in_.items(accesses, "accesses")) {
      try {
        trace.accesses.push_back(access(item));
      } catch (const ScenarioError& error) {
        // The words of one access have no marks of their own: point at the item.
        const std::string what = error.what();
        const std::size_t said = what.find(": ");
        // The text up to the first ": " is the file and perhaps a position, which fail() adds
        // again. "a.yaml: port is 0 to 65535, not 0x10000" is cut to "port is 0 to 65535, not
        // 0x10000" and thrown with the item's line and column.
        in_.fail(item, what.substr(said == std::string::npos ? 0 : said + 2));
      }
    }
    step.summary = std::to_string(trace.accesses.size()) + " access(es)";
    step.action = std::move(trace);
  }

  void read_advance(Step& step, const YAML::Node& node) {
    Advance advance;
    const std::string written = node.IsScalar() ? node.Scalar() : "";
    // Bare digits mean ticks and other texts a duration, so "200" is 200 ticks and "200ms" is a
    // time. A timeout of its own can be given in the map form.
    if (!written.empty() && std::all_of(written.begin(), written.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      advance.microseconds = static_cast<BusTime>(in_.number(node, "advance", 0, 100'000'000)) *
                             TaskClock::kChipTickMicroseconds;
      step.summary = written + " ticks";
    } else if (node.IsMap()) {
      const Fields fields(in_, node, "an advance", {"ticks", "timeout"});
      advance.microseconds = static_cast<BusTime>(in_.number(fields.need("ticks"), "ticks", 0, 100'000'000)) *
                             TaskClock::kChipTickMicroseconds;
      step.timeout = timeout_of(fields);
      step.summary = fields.need("ticks").Scalar() + " ticks";
    } else {
      const Duration duration = in_.duration(node, "advance (ticks, or a duration)");
      // The bus counts whole microseconds, so a fraction is cut off: 1500 nanoseconds become 1.
      advance.microseconds = static_cast<BusTime>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
      step.summary = written;
    }
    step.action = advance;
  }

  void read_diagnostic(Step& step, const YAML::Node& node) {
    ExpectDiagnostic diagnostic;
    if (node.IsScalar()) {
      // A plain text must equal the whole diagnostic line; to look for a part of it, the map form
      // with "contains" is needed.
      diagnostic.match = {TextMatch::Kind::kExact, node.Scalar()};
    } else {
      diagnostic.match = in_.match(Fields(in_, node, "an expect-diagnostic", {"text", "contains"}), "an expect-diagnostic");
    }
    step.summary = shown_text(diagnostic.match.text);
    step.action = std::move(diagnostic);
  }

  const Reader& in_;
  Scenario& scenario_;
  Duration default_timeout_ = kDefaultTimeout;
};

}  // namespace

Scenario read_scenario(const std::filesystem::path& file) {
  const Reader reader(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) reader.fail(YAML::Mark::null_mark(), "cannot be read");
  std::string text;
  // One byte more than allowed is asked for: if it arrives, the file is too long, and this is
  // known without asking for its size or reading the rest.
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file ends the read early and sets the stream's fail bit, which is expected here;
  // gcount() tells how much really came.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) reader.fail(YAML::Mark::null_mark(), "a scenario file has at most 16 MB");
  return read_scenario_text(text, file);
}

Scenario read_scenario_text(std::string_view text, const std::filesystem::path& file) {
  const Reader reader(file);
  // The lambda lets root be built once, from inside the try. fail() never returns, so the catch
  // needs no value. An empty text parses to a null node, which read() then refuses as not being a
  // map.
  const YAML::Node root = [&] {
    try {
      return YAML::Load(std::string(text));
    } catch (const YAML::Exception& error) {
      reader.fail(error.mark, "not YAML: " + error.msg);
    }
  }();
  Scenario scenario;
  scenario.file = file;
  ScenarioReader(reader, scenario).read(root);
  return scenario;
}

}  // namespace qx9::scenario
