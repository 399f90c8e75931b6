// Stopping from outside, as a user and CI meet it: a scenario whose program loops
// without ever coming to a wait ends at its step's timeout and the next runs, with
// the summary, the JUnit file and no temporary folder left behind; SIGINT and
// SIGTERM end `qx9 run`, `boot` and `test` with the files they write whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/scenario/scenario_command.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

// Where a looping 16-bit program happens to be, and its last interrupt, as
// "CS:IP" (on a loaded machine it may still be loading when the step gives up:
// then it is nowhere yet).
std::string steady(const std::string& text) {
  static const std::regex where(
      "its main routine( at [0-9A-F]{4}:[0-9A-F]{4}( after INT [0-9A-F]{2}h \\(AH=[0-9A-F]{2}h\\))?)?");
  return std::regex_replace(with_times_shown_as_t(text), where, "its main routine at CS:IP");
}

class StopEndToEnd : public ScenarioCommandTest {
 protected:
  bool temporary_folder_empty() const { return std::filesystem::is_empty(temporary()); }
};

TEST_F(StopEndToEnd, ScenariosWhoseProgramLoopsEndAtTheirTimeoutAndTheNextRuns) {
  std::vector<std::string> files;
  std::string report;
  std::vector<std::string> failures;
  for (const char* loop : {"bound", "keypoll", "hook"}) {
    const std::string said =
        loop == std::string("bound")
            ? "\nsaid:     qx9: hostile.com: BIOS interrupt 0x05 is not provided; it returns at once"
            : "";
    failures.push_back(
        "the programs did not all come to a task wait within 300ms (running: hostile.com: its main "
        "routine at CS:IP)" +
        said);
    const std::string file =
        write(std::string(loop) + ".yaml",
              std::string("name: ") + loop + "\nprograms: [{program: " QX9_CPU_PROGRAMS "/hostile.com, args: [" + loop +
                  "]}]\n"
                  "steps:\n  - wait-exit: {timeout: 300ms}\n");
    files.push_back(file);
    report += std::string("scenario ") + loop + " (" + file +
              ")\n"
              "  FAIL line 4: wait-exit hostile.com ends with 0\n       " +
              std::regex_replace(failures.back(), std::regex("\n"), "\n       ") + "\n  failed in T s\n";
  }
  const std::string fine = write("fine.yaml",
                                 "name: fine\nprograms: [reqecho]\nsteps:\n"
                                 "  - request: {path: /example1, expect: {status: 200}}\n");
  files.push_back(fine);
  files.insert(files.end(), {"--junit", path("report.xml")});
  const TestRun run = qx9_test(files);
  EXPECT_EQ(run.exit_value, 1);
  EXPECT_EQ(steady(run.out), report + "scenario fine (" + fine +
                                 ")\n"
                                 "  ok   line 4: request GET /example1\n"
                                 "  passed in T s\n"
                                 "1 passed, 3 failed\n");
  std::string junit =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites tests=\"4\" failures=\"3\" errors=\"0\" time=\"T\">\n"
      "  <testsuite name=\"qx9 test\" tests=\"4\" failures=\"3\" errors=\"0\" time=\"T\" "
      "timestamp=\"T\" hostname=\"H\" id=\"0\" package=\"qx9\">\n"
      "    <properties/>\n";
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string loop = std::filesystem::path(files[i]).stem();
    junit += "    <testcase name=\"" + loop + "\" classname=\"" + files[i] +
             "\" time=\"T\">\n"
             "      <failure message=\"line 4: wait-exit hostile.com ends with 0\" type=\"wait-exit\">line 4: "
             "wait-exit hostile.com ends with 0&#10;" +
             std::regex_replace(failures[i], std::regex("\n"), "&#10;") + "</failure>\n    </testcase>\n";
  }
  junit += "    <testcase name=\"fine\" classname=\"" + fine +
           "\" time=\"T\"/>\n    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n";
  EXPECT_EQ(steady(file_bytes(path("report.xml"))), junit);
  EXPECT_TRUE(temporary_folder_empty()) << "each drive's copy is removed";
}

TEST_F(StopEndToEnd, ASignalStopsTheStepUnderWayAndWritesTheSummaryAndTheJunitFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string waits = write("waits.yaml",
                                    "name: waits\nprograms: [latchform]\nsteps:\n"
                                    "  - expect-latch: {port: 0x101, value: 0}\n"
                                    "  - delay: 60s\n");
    const std::string next = write("next.yaml", "name: next\nprograms: [reqecho]\nsteps: []\n");
    std::filesystem::create_directories(temporary());
    Subprocess run({"/usr/bin/env", "TMPDIR=" + temporary().string(), QX9_LAUNCHER, "test", "--junit",
                    path("report.xml"), waits, next});
    run.read_until([&] { return run.out().find("expect-latch") != std::string::npos; });
    run.signal(signal);
    EXPECT_EQ(run.wait(), 130);
    EXPECT_EQ(steady(run.out()), "scenario waits (" + waits +
                                     ")\n"
                                     "  ok   line 4: expect-latch 0x101 = 0x00\n"
                                     "  STOP line 5: delay 60s\n"
                                     "       interrupted\n"
                                     "  failed in T s\n"
                                     "interrupted: 1 scenario(s) not run\n"
                                     "0 passed, 1 failed\n");
    EXPECT_EQ(
        steady(file_bytes(path("report.xml"))),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites tests=\"1\" failures=\"0\" errors=\"1\" time=\"T\">\n"
        "  <testsuite name=\"qx9 test\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"T\" timestamp=\"T\" "
        "hostname=\"H\" id=\"0\" package=\"qx9\">\n"
        "    <properties/>\n"
        "    <testcase name=\"waits\" classname=\"" +
            waits +
            "\" time=\"T\">\n"
            "      <error message=\"line 5: delay 60s\" type=\"delay\">line 5: delay 60s&#10;interrupted</error>\n"
            "    </testcase>\n"
            "    <system-out/>\n"
            "    <system-err/>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
    EXPECT_TRUE(temporary_folder_empty());
  }
}

// What ends a VCD that its recorder finished: the definitions, then changes and
// times, each line whole.
void expect_whole_vcd(const std::string& vcd) {
  EXPECT_NE(vcd.find("$enddefinitions $end\n"), std::string::npos) << vcd;
  EXPECT_TRUE(vcd.ends_with("\n")) << vcd;
  const std::string last_line = vcd.substr(vcd.rfind('\n', vcd.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last_line, std::regex("(#[0-9]+|[01][!-~]+|b[01]+ [!-~]+)\n"))) << last_line;
}

TEST_F(StopEndToEnd, ASignalEndsRunAndBootWithTheirVcdWhole) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_value;
  };
  const std::string vcd = path("signals.vcd");
  const Case cases[] = {
      {{"run", "--vcd", vcd, "--listen", "127.0.0.1:0", "--board", "off", "panelmsg"}, 130},
      {{"boot", "--vcd", vcd, "--listen", "127.0.0.1:0", "--board", "off", "panelmsg", "reqecho"}, 0},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(c.arguments[0] + " " + std::to_string(signal));
      std::filesystem::remove(vcd);
      LauncherProcess launcher(c.arguments);
      launcher.console("Installing CGI submit example\r\n");
      launcher.signal(signal);
      EXPECT_EQ(launcher.wait(), c.exit_value);
      expect_whole_vcd(file_bytes(vcd));
    }
  }
}

}  // namespace
}  // namespace qx9::testing
