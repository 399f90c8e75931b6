/*
 * Builds the whole report as one string and then writes it to the file. The totals stand in the
 * opening tags, so a first pass over the outcomes counts failures and adds up times before a
 * second pass writes the test cases. Names, paths and messages go through xml_text().
 */
#include "qx9/scenario/junit_report.h"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

namespace qx9::scenario {
namespace {

// Text for an attribute or an element: the five markup characters as entities,
// control bytes XML cannot carry as '?'.
std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // A raw line break in an attribute would be read back as a space; the entity keeps it.
      case '\n': out += "&#10;"; break;
      case '\t': out += c; break;
      // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and turning
      // into '?'.
      default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

// A failure of the scenario as a whole comes before its steps; otherwise the first failed step is
// reported. With neither, the text is empty.
std::string failure_of(const ScenarioOutcome& outcome) {
  if (!outcome.failure.empty()) return outcome.failure;
  for (const StepOutcome& step : outcome.steps) {
    if (!step.passed) return fmt::format("line {}: {} {}\n{}", step.step->line, step.step->kind, step.step->summary, step.message);
  }
  return "";
}

}  // namespace

void write_junit(const std::filesystem::path& file, const std::vector<ScenarioOutcome>& outcomes) {
  std::size_t failures = 0;
  double seconds = 0;
  for (const ScenarioOutcome& outcome : outcomes) {
    failures += outcome.passed() ? 0u : 1u;
    seconds += outcome.host_time.count();
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += fmt::format("<testsuites tests=\"{}\" failures=\"{}\" time=\"{:.3f}\">\n", outcomes.size(), failures, seconds);
  xml += fmt::format("  <testsuite name=\"qx9 test\" tests=\"{}\" failures=\"{}\" errors=\"0\" time=\"{:.3f}\">\n",
                     outcomes.size(), failures, seconds);
  for (const ScenarioOutcome& outcome : outcomes) {
    // The tag is left open here: a passed case closes it with "/>", a failed one with ">" and a
    // failure element.
    xml += fmt::format("    <testcase name=\"{}\" classname=\"{}\" time=\"{:.3f}\"", xml_text(outcome.scenario->name),
                       xml_text(outcome.scenario->file.string()), outcome.host_time.count());
    if (outcome.passed()) {
      xml += "/>\n";
      continue;
    }
    const std::string failure = failure_of(outcome);
    // The attribute gets a one-line summary, the element the full text. Without a line break
    // find() returns npos and substr() takes everything.
    const std::string first_line = failure.substr(0, failure.find('\n'));
    xml += fmt::format(">\n      <failure message=\"{}\">{}</failure>\n    </testcase>\n", xml_text(first_line),
                       xml_text(failure));
  }
  xml += "  </testsuite>\n</testsuites>\n";
  // Binary mode keeps the line ends as built, and an earlier report is replaced.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << xml;
  if (!out) throw std::runtime_error("cannot write the JUnit report " + file.string());
}

}  // namespace qx9::scenario
