// Several programs on one controller under `qx9 test` take turns in the order of
// virtual time, so their scenario's report is the same, byte for byte, in every
// run (but for the host times it shows).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/launcher_process.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

constexpr int kRuns = 20;

std::string report_of(const std::string& scenario) {
  Subprocess run({QX9_LAUNCHER, "test", scenario});
  EXPECT_EQ(run.wait(), 0) << run.out();
  static const std::regex times(" in [0-9]+\\.[0-9]{3} s");
  return std::regex_replace(run.out(), times, " in T s");
}

TEST(SameReportEndToEnd, TwoProgramsDrivingTheLcdAtOnceGiveTheSameReportInEveryRun) {
  const std::string scenario = QX9_SOURCE_DIR "/tests/scenarios/two_lcd_users.yaml";
  const std::string first = report_of(scenario);
  for (int run = 2; run <= kRuns; ++run) EXPECT_EQ(report_of(scenario), first) << "run " << run;
}

}  // namespace
}  // namespace qx9::testing
