// Stopping from outside, as a user and CI meet it: a scenario whose program loops
// without ever coming to a wait, or whose call waits for a key for good, ends at
// its step's timeout and the next runs, with the summary, the JUnit file and no
// temporary folder left behind; SIGINT and SIGTERM end `qx9 run`, `boot` and
// `test` with the files they write whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// As the JUnit file writes it in an attribute or a text.
std::string xml_escaped(const std::string& text) { return std::regex_replace(text, std::regex("\""), "&quot;"); }

class StopEndToEnd : public ScenarioCommandTest {
 protected:
  bool temporary_folder_empty() const { return std::filesystem::is_empty(temporary()); }
};

TEST_F(StopEndToEnd, ScenariosWhoseProgramLoopsEndAtTheirTimeoutAndTheNextRuns) {
  // hostile.com's loops in its main routine, and a call of it that reads a key no
  // step gives.
  struct Case {
    std::string name, arguments, step, summary, failure;
  };
  const std::string loops = "the programs did not all come to a task wait within 300ms (running: hostile.com: its "
                            "main routine at CS:IP)";
  const Case cases[] = {
      {"bound", "[bound]", "wait-exit: {timeout: 300ms}", "wait-exit hostile.com ends with 0",
       loops + "\nsaid:     qx9: hostile.com: BIOS interrupt 0x05 is not provided; it returns at once"},
      {"keypoll", "[keypoll]", "wait-exit: {timeout: 300ms}", "wait-exit hostile.com ends with 0", loops},
      {"hook", "[hook]", "wait-exit: {timeout: 300ms}", "wait-exit hostile.com ends with 0", loops},
      {"key", "[]", "request: {path: /key, timeout: 300ms}", "request GET /key", "no answer: Timeout was reached"},
  };
  std::vector<std::string> files;
  std::string report, junit_cases;
  for (const Case& c : cases) {
    const std::string file = write(c.name + ".yaml", "name: " + c.name + "\nprograms: [{program: " QX9_CPU_PROGRAMS
                                                         "/hostile.com, args: " +
                                                         c.arguments + "}]\nsteps:\n  - " + c.step + "\n");
    files.push_back(file);
    report += "scenario " + c.name + " (" + file + ")\n  FAIL line 4: " + c.summary + "\n       " +
              std::regex_replace(c.failure, std::regex("\n"), "\n       ") + "\n  failed in T s\n";
    const std::string type = c.summary.substr(0, c.summary.find(' '));
    junit_cases += "    <testcase name=\"" + c.name + "\" classname=\"" + file +
                   "\" time=\"T\">\n"
                   "      <failure message=\"line 4: " +
                   c.summary + "\" type=\"" + type + "\">line 4: " + c.summary + "&#10;" +
                   std::regex_replace(c.failure, std::regex("\n"), "&#10;") + "</failure>\n    </testcase>\n";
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
                                 "1 passed, 4 failed\n");
  EXPECT_EQ(steady(file_bytes(path("report.xml"))),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"5\" failures=\"4\" errors=\"0\" time=\"T\">\n"
            "  <testsuite name=\"qx9 test\" tests=\"5\" failures=\"4\" errors=\"0\" time=\"T\" "
            "timestamp=\"T\" hostname=\"H\" id=\"0\" package=\"qx9\">\n"
            "    <properties/>\n" +
                junit_cases + "    <testcase name=\"fine\" classname=\"" + fine +
                "\" time=\"T\"/>\n    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n");
  EXPECT_TRUE(temporary_folder_empty()) << "each drive's copy is removed";
}

TEST_F(StopEndToEnd, ASignalStopsTheStepUnderWayAndWritesTheSummaryAndTheJunitFile) {
  // Each is signalled once the step before the last has been reported: the last
  // step then waits for a program that waits, one that loops without a task wait,
  // or the answer of a call that reads a key that never comes.
  struct Case {
    std::string name, programs, steps, reported, stopped;
  };
  const Case cases[] = {
      {"waits", "[latchform]", "  - expect-latch: {port: 0x101, value: 0}\n  - delay: 60s\n",
       "expect-latch 0x101 = 0x00", "delay 60s"},
      {"loops", "[latchform, {program: " QX9_CPU_PROGRAMS "/hostile.com, args: [keypoll], start: later}]",
       "  - start: hostile.com\n  - wait-exit: {program: hostile.com, timeout: 60s}\n", "start hostile.com",
       "wait-exit hostile.com ends with 0"},
      {"reads", "[" QX9_CPU_PROGRAMS "/hostile.com]",
       "  - wait-console: {program: hostile.com, contains: serving}\n  - request: {path: /key, timeout: 60s}\n",
       "wait-console hostile.com has \"serving\"", "request GET /key"},
  };
  for (const Case& c : cases) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(c.name + " " + std::to_string(signal));
      const std::string scenario =
          write(c.name + ".yaml", "name: " + c.name + "\nprograms: " + c.programs + "\nsteps:\n" + c.steps);
      const std::string next = write("next.yaml", "name: next\nprograms: [reqecho]\nsteps: []\n");
      std::filesystem::create_directories(temporary());
      Subprocess run({"/usr/bin/env", "TMPDIR=" + temporary().string(), QX9_LAUNCHER, "test", "--junit",
                      path("report.xml"), scenario, next});
      run.read_until([&] { return run.out().find(c.reported + "\n") != std::string::npos; });
      run.signal(signal);
      EXPECT_EQ(run.wait(), 130);
      const std::string type = c.stopped.substr(0, c.stopped.find(' '));
      EXPECT_EQ(steady(run.out()), "scenario " + c.name + " (" + scenario + ")\n  ok   line 4: " + c.reported +
                                       "\n  STOP line 5: " + c.stopped +
                                       "\n"
                                       "       interrupted\n"
                                       "  failed in T s\n"
                                       "interrupted: 1 scenario(s) not run\n"
                                       "0 passed, 1 failed\n");
      EXPECT_EQ(steady(file_bytes(path("report.xml"))),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<testsuites tests=\"1\" failures=\"0\" errors=\"1\" time=\"T\">\n"
                "  <testsuite name=\"qx9 test\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"T\" timestamp=\"T\" "
                "hostname=\"H\" id=\"0\" package=\"qx9\">\n"
                "    <properties/>\n"
                "    <testcase name=\"" +
                    c.name + "\" classname=\"" + scenario +
                    "\" time=\"T\">\n"
                    "      <error message=\"line 5: " +
                    xml_escaped(c.stopped) + "\" type=\"" + type + "\">line 5: " + xml_escaped(c.stopped) +
                    "&#10;interrupted</error>\n"
                    "    </testcase>\n"
                    "    <system-out/>\n"
                    "    <system-err/>\n"
                    "  </testsuite>\n"
                    "</testsuites>\n");
      EXPECT_TRUE(temporary_folder_empty()) << "the drive's copy is removed";
    }
  }
}

// What ends a VCD that its recorder finished: the definitions, then the first
// values, changes and times, each line whole.
void expect_whole_vcd(const std::string& vcd) {
  EXPECT_NE(vcd.find("$enddefinitions $end\n"), std::string::npos) << vcd;
  EXPECT_TRUE(vcd.ends_with("\n")) << vcd;
  const std::string last_line = vcd.substr(vcd.rfind('\n', vcd.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last_line, std::regex("(#[0-9]+|[01][!-~]+|b[01]+ [!-~]+|\\$end)\n"))) << last_line;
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

// A call that reads a key nobody types, past its deadline: SIGINT and SIGTERM end
// `qx9 run` all the same, the call stopped with its program, the VCD whole.
TEST_F(StopEndToEnd, ASignalEndsRunWhileACallWaitsForAKeyThatNeverComes) {
  const std::string keys = path("keys");
  ASSERT_EQ(mkfifo(keys.c_str(), 0600), 0);
  // Held open and never written: the program's console input neither ends nor gives.
  const int typist = open(keys.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(typist, 0);
  const std::string vcd = path("signals.vcd");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    LauncherProcess launcher({"run", "--vcd", vcd, "--listen", "127.0.0.1:0", "--board", "off", "--deadline", "500ms",
                              QX9_CPU_PROGRAMS "/hostile.com"},
                             true, keys);
    launcher.console("hostile: serving\r\n");
    EXPECT_EQ(http_request_once_installed(launcher.url() + "key").status, 503) << "its deadline, the key awaited";
    launcher.signal(signal);
    EXPECT_EQ(launcher.wait(), 130);
    // The front end's own report of the answers its deadline gave may come between.
    EXPECT_EQ(std::regex_replace(launcher.diagnostics(), std::regex("qx9: http: [^\n]*\n"), ""),
              "qx9: hostile.com: stack-style function at 1404:0189 has not returned within 500 ms; now at 1404:018E; "
              "its calls are answered 503 until it does\n"
              "qx9: hostile.com: stack-style function at 1404:0189 for /key: stopped with the program\n");
    expect_whole_vcd(file_bytes(vcd));
  }
  close(typist);
}

}  // namespace
}  // namespace qx9::testing
