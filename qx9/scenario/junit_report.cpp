/*
 * Writes the outcomes of a run as one JUnit XML document. write_junit goes through the outcomes
 * once, counting, adding up times and building the test cases, because the totals stand in the
 * opening tags ahead of the cases. verdict chooses between failure and error by the same stopped()
 * that the counting uses, so the totals and the elements agree. Text from scenarios and programs
 * goes through xml_text on its way into the markup.
 */
#include "qx9/scenario/junit_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <stdexcept>

namespace qx9::scenario {
namespace {

// How many bytes the UTF-8 sequence at `text[at]` has; 0 when it is none.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 0x6, so two bytes. A continuation
  // byte, or one from 0xF8 up, matches no form and gives 0.
  const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Text for an attribute or an element: the five markup characters as entities;
// control bytes XML cannot carry, and bytes that are no UTF-8, as '?'.
std::string xml_text(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    if (length > 1) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    // Reached by plain ASCII or by a byte that starts no sequence; only that byte is taken, so
    // reading picks up at the next: 0xC3 followed by 'A' becomes "?A".
    const char c = text[at++];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // As a reference, since an XML parser turns a raw line break in an attribute into a space.
      case '\n': out += "&#10;"; break;
      case '\t': out += c; break;
      default: out += length == 0 || static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
  }
  return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string element(const char* name, const std::string& type, const std::string& message) {
  return fmt::format("      <{} message=\"{}\" type=\"{}\">{}</{}>\n", name, xml_text(first_line(message)),
                     xml_text(type), xml_text(message), name);
}

// The failure or error element of a scenario that did not pass: its failed step,
// with what its end then said (a program that did not end), or that alone.
std::string verdict(const ScenarioOutcome& outcome) {
  // With no failed step, error is what the scenario ended with. The last step is the one to ask,
  // since a run ends at its first failed step.
  if (outcome.steps.empty() || outcome.steps.back().passed) return element("error", "setup", outcome.error);
  const StepOutcome& step = outcome.steps.back();
  std::string message =
      fmt::format("line {}: {} {}\n{}", step.step->line, step.step->kind, step.step->summary, step.message);
  if (!outcome.error.empty()) message += "\n" + outcome.error;
  return element(outcome.stopped() ? "error" : "failure", step.setup ? "setup" : step.step->kind, message);
}

// The text inside is markup already and goes in unescaped; when it is empty, the element closes
// itself.
std::string test_case(const std::string& name, const std::string& classname, double seconds, const std::string& inside) {
  const std::string opening =
      fmt::format("    <testcase name=\"{}\" classname=\"{}\" time=\"{:.3f}\"", xml_text(name), xml_text(classname), seconds);
  return inside.empty() ? opening + "/>\n" : opening + ">\n" + inside + "    </testcase>\n";
}

}  // namespace

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero: gethostname need not end a name it cuts short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

void write_junit(const std::filesystem::path& file, const JunitSuite& suite) {
  std::size_t failures = 0, errors = suite.unreadable.size();
  double seconds = 0;
  std::string cases;
  for (const ScenarioOutcome& outcome : suite.outcomes) {
    // An outcome counts once, even when its failed check is followed by a program that did not
    // end: then it is an error.
    if (!outcome.passed()) (outcome.stopped() ? errors : failures) += 1;
    seconds += outcome.host_time.count();
    cases += test_case(outcome.scenario->name, outcome.scenario->file.string(), outcome.host_time.count(),
                       outcome.passed() ? "" : verdict(outcome));
  }
  for (const Unreadable& unreadable : suite.unreadable)
    cases += test_case(unreadable.file.stem().string(), unreadable.file.string(), 0,
                       element("error", "unreadable", unreadable.why));
  const std::size_t tests = suite.outcomes.size() + suite.unreadable.size();
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += fmt::format("<testsuites tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{:.3f}\">\n", tests, failures,
                     errors, seconds);
  xml += fmt::format(
      "  <testsuite name=\"qx9 test\" tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{:.3f}\" "
      "timestamp=\"{:%Y-%m-%dT%H:%M:%S}\" hostname=\"{}\" id=\"0\" package=\"qx9\">\n",
      tests, failures, errors, seconds, fmt::gmtime(std::chrono::system_clock::to_time_t(suite.began)),
      xml_text(suite.hostname));
  xml += "    <properties/>\n" + cases + "    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << xml;
  // A file that did not open leaves the stream failed, so this catches that as well.
  if (!out) throw std::runtime_error("cannot write the JUnit report " + file.string());
}

}  // namespace qx9::scenario
