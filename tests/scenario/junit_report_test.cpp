// The JUnit report of every kind of outcome, checked by what CI systems read it
// with: the common schema (xmllint) and python3-junitparser.
#include "qx9/scenario/junit_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/subprocess.h"

namespace qx9::scenario {
namespace {

Step step_of(std::string kind, std::size_t line) {
  Step step;
  step.kind = std::move(kind);
  step.summary = "what it checks";
  step.line = line;
  return step;
}

TEST(JunitReport, EveryOutcomeValidatesAgainstTheSchemaAndReadsInJunitparser) {
  // The suite takes the addresses of these scenarios and of the two steps, so they have to outlive
  // the call of write_junit.
  Scenario passing{"passing.yaml", "passes", {}, {}, {}, {}};
  // Markup characters must come back unchanged, while the control byte and the two bytes that
  // aren't UTF-8 each come back as a question mark.
  Scenario failing{"failing.yaml", "fails <&> \"quoted\" \x01 \xFF\xFE", {}, {}, {}, {}};
  Scenario stopped{"stopped.yaml", "stops", {}, {}, {}, {}};
  Scenario broken{"broken.yaml", "cannot start", {}, {}, {}, {}};
  Scenario outlived{"outlived.yaml", "outlived", {}, {}, {}, {}};
  const Step latch = step_of("expect-latch", 4), start = step_of("start", 7);
  JunitSuite suite;
  suite.began = std::chrono::system_clock::now();
  suite.hostname = host_name();
  suite.outcomes.push_back({&passing, {{&latch, true, false, "", {}}}, "", std::chrono::milliseconds(12)});
  // The escape byte in this message can't stand in XML 1.0, so xmllint would refuse the report if
  // it were written as it is.
  suite.outcomes.push_back(
      {&failing, {{&latch, false, false, "latch 0x101: expected 0xFE, got 0xFF\nsaid: \x1B[0m", {}}}, "", {}});
  suite.outcomes.push_back({&stopped, {{&start, false, true, "X.COM cannot start: gone", {}, true}}, "", {}});
  suite.outcomes.push_back({&broken, {}, "cannot write web/A into the drive's copy: No space left", {}});
  // The step fails just as the one in failing does, but the added text about the program that did
  // not end turns the case from a failure into an error.
  suite.outcomes.push_back(
      {&outlived, {{&latch, false, false, "no answer", {}}}, "X.COM did not end: its main routine still runs", {}});
  suite.unreadable.push_back({"odd.yaml", "odd.yaml:3:5: unknown step \"requets\""});
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() / ("qx9-junit-" + std::to_string(::getpid()) + ".xml");
  write_junit(report, suite);

  // xmllint ends with 0 only if the report is well formed and fits the schema; its complaints go
  // into the test's message.
  testing::Subprocess schema({"xmllint", "--noout", "--schema", QX9_SOURCE_DIR "/tests/scenario/junit.xsd", report.string()});
  EXPECT_EQ(schema.wait(), 0) << schema.err();
  // Time stamp and host name are printed only as present or not, since their values differ from
  // run to run and between machines.
  testing::Subprocess parser({QX9_DEBIAN_PYTHON, "-c",
                     "import sys, junitparser\n"
                     "for suite in junitparser.JUnitXml.fromfile(sys.argv[1]):\n"
                     "  print(suite.name, suite.tests, suite.failures, suite.errors, bool(suite.timestamp),"
                     " bool(suite.hostname))\n"
                     "  for case in suite:\n"
                     "    print(repr(case.name), [(type(r).__name__, r.type, r.message) for r in case.result])\n",
                     report.string()});
  EXPECT_EQ(parser.wait(), 0) << parser.err();
  // Five outcomes and one unreadable file make 6 tests: 1 failure, from failing, and 4 errors,
  // from stopped, broken, outlived and odd. The split literal in the second case keeps two
  // question marks and the quote after them from forming a trigraph.
  EXPECT_EQ(parser.out(),
            "qx9 test 6 1 4 True True\n"
            "'passes' []\n"
            "'fails <&> \"quoted\" ? ?" "?' [('Failure', 'expect-latch', 'line 4: expect-latch what it checks')]\n"
            "'stops' [('Error', 'setup', 'line 7: start what it checks')]\n"
            "'cannot start' [('Error', 'setup', \"cannot write web/A into the drive's copy: No space left\")]\n"
            "'outlived' [('Error', 'expect-latch', 'line 4: expect-latch what it checks')]\n"
            "'odd' [('Error', 'unreadable', 'odd.yaml:3:5: unknown step \"requets\"')]\n");
  std::filesystem::remove(report);
}

}  // namespace
}  // namespace qx9::scenario
