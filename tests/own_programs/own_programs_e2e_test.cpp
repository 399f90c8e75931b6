// Programs of a user's own, built from folders of their own: run as the shipped
// ones are, through a launcher that links them, and a mistake of theirs caught.
// The product's launcher knows nothing of them.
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

struct Ended {
  int exit_value;
  std::string out, err;
};

Ended run(const std::vector<std::string>& command) {
  Subprocess child(command);
  const int exit_value = child.wait();
  return {exit_value, child.out(), child.err()};
}

TEST(OwnProgramsEndToEnd, QxRunRunsAProgramOfOnesOwn) {
  const Ended greeting = run({QX9_WITH_OWN_PROGRAMS, "run", "mygreeting", "one", "two"});
  EXPECT_EQ(greeting.exit_value, 5);
  EXPECT_EQ(greeting.out, "Hello from a program of my own, with 2 argument(s)\r\n");
  EXPECT_EQ(greeting.err, "");
}

TEST(OwnProgramsEndToEnd, AProgramOfOnesOwnHasItsOwnExecutableToo) {
  const Ended greeting = run({QX9_OWN_EXECUTABLE, "one"});
  EXPECT_EQ(greeting.exit_value, 5);
  EXPECT_EQ(greeting.out, "Hello from a program of my own, with 1 argument(s)\r\n");
}

TEST(OwnProgramsEndToEnd, TheProductsLauncherKnowsNoneOfTheTestsOwn) {
  for (const char* program : {"mygreeting", "mymistake"}) {
    SCOPED_TRACE(program);
    const Ended unknown = run({QX9_LAUNCHER, "run", program});
    EXPECT_EQ(unknown.exit_value, 2);
    EXPECT_EQ(unknown.err, std::string("qx9: unknown program ") + program + " (qx9 --help tells the usage)\n");
  }
}

TEST(OwnProgramsEndToEnd, AMistakeInAProgramOfOnesOwnIsCaughtAndSaid) {
  const Ended mistake = run({QX9_WITH_OWN_PROGRAMS, "run", "mymistake"});
  EXPECT_EQ(mistake.exit_value, 255);
  EXPECT_EQ(mistake.out, "Filling the buffer\r\n");
  // The static segment's number depends on what else the launcher holds.
  EXPECT_TRUE(std::regex_match(mistake.err, std::regex("qx9: mymistake: ended by general protection fault at "
                                                       "[0-9A-F]{4}:0008: access: past the end of static array "
                                                       "\\(8 bytes\\)\n")))
      << mistake.err;
}

// A scenario's step that sees a program's fault fails with the fault's line.
TEST(OwnProgramsEndToEnd, TheStepThatSeesAFaultFailsWithTheFaultLine) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qx9-own-programs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string unexpected = (folder / "unexpected.yaml").string();
  const std::string expected = (folder / "expected.yaml").string();
  std::ofstream(unexpected) << "programs: [mymistake]\nsteps:\n  - wait-exit: {value: 0}\n";
  std::ofstream(expected) << "programs: [mymistake]\n"
                             "steps:\n"
                             "  - wait-exit: {value: 255}\n"
                             "  - expect-console: {text: \"Filling the buffer\\r\\n\"}\n"
                             "  - expect-diagnostic: {contains: \"mymistake: ended by general protection fault\"}\n"
                             "  - expect-no-diagnostics\n";
  const Ended scenarios = run({QX9_WITH_OWN_PROGRAMS, "test", unexpected, expected});
  std::filesystem::remove_all(folder);
  EXPECT_EQ(scenarios.exit_value, 1);
  const std::string shown = std::regex_replace(
      std::regex_replace(scenarios.out, std::regex(" in [0-9]+\\.[0-9]{3} s"), " in T s"),
      std::regex("fault at [0-9A-F]{4}:0008"), "fault at SSSS:0008");
  EXPECT_EQ(shown, "scenario unexpected (" + unexpected +
                       ")\n"
                       "  FAIL line 3: wait-exit mymistake ends with 0\n"
                       "       exit value: expected 0, got 255\n"
                       "       said:     qx9: mymistake: ended by general protection fault at SSSS:0008: access: "
                       "past the end of static array (8 bytes)\n"
                       "  failed in T s\n"
                       "scenario expected (" +
                       expected +
                       ")\n"
                       "  ok   line 3: wait-exit mymistake ends with 255\n"
                       "  ok   line 4: expect-console mymistake is \"Filling the buffer\\r\\n\"\n"
                       "  ok   line 5: expect-diagnostic \"mymistake: ended by general protection fault\"\n"
                       "  ok   line 6: expect-no-diagnostics \n"
                       "  passed in T s\n"
                       "1 passed, 1 failed\n");
}

// A call that never returns, in native code that makes no service call, holds its
// program for good: SIGINT and SIGTERM still end the launcher, without waiting for
// it, saying what holds it, with the VCD of the run whole.
TEST(OwnProgramsEndToEnd, AProgramThatCannotBeStoppedIsSaidAndLeftAsTheLauncherEnds) {
  const std::string vcd = (std::filesystem::temp_directory_path() /
                           ("qx9-own-programs-" + std::to_string(::getpid()) + "-stuck.vcd"))
                              .string();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    LauncherProcess launcher({"run", "--vcd", vcd, "--listen", "127.0.0.1:0", "--board", "off", "--deadline", "1ms",
                              "mystuck"},
                             true, {}, QX9_WITH_OWN_PROGRAMS);
    launcher.console("mystuck serving\r\n");
    // Said by the board's reader at its own pace: before the request, so the lines
    // come in one order.
    launcher.diagnostics("qx9: board: ZENTA latch 0x101 = 0x5A\n");
    // Answered at its deadline, with the call under way for good.
    EXPECT_EQ(http_request(launcher.url() + "stuck").status, 503);
    launcher.signal(signal);
    EXPECT_EQ(launcher.wait(), 130);
    // The front end's own report of the answers its deadline gave may come between.
    const std::string said = std::regex_replace(launcher.diagnostics(), std::regex("qx9: http: [^\n]*\n"), "");
    EXPECT_EQ(said,
              "qx9: board: ZENTA latch 0x101 = 0x5A\n"
              "qx9: mystuck: Stuck_Func has not returned within 1 ms; its calls are answered 503 until it does\n"
              "qx9: mystuck did not end: a call of Stuck_Func still runs\n");
    const std::string recorded = file_bytes(vcd);
    EXPECT_NE(recorded.find("$enddefinitions $end\n"), std::string::npos) << recorded;
    EXPECT_TRUE(recorded.ends_with("\n")) << recorded;
  }
  std::filesystem::remove(vcd);
}

// Under `qx9 test` the same call holds its scenario only to the step's timeout and
// the end's grace: the program is said and left, the next scenario runs, the JUnit
// file tells the step and the program, and the drive's copy goes.
TEST(OwnProgramsEndToEnd, AScenarioWhoseCallNeverReturnsEndsAtItsTimeoutAndTheNextRuns) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qx9-own-programs-" + std::to_string(::getpid()) + "-stuck");
  const std::filesystem::path temporary = folder / "tmp";
  std::filesystem::create_directories(temporary);
  const std::string stuck = (folder / "stuck.yaml").string(), fine = (folder / "fine.yaml").string();
  const std::string report = (folder / "report.xml").string();
  std::ofstream(stuck) << "programs: [mystuck]\nsteps:\n  - request: {path: /stuck, timeout: 2s}\n";
  std::ofstream(fine) << "programs: [reqecho]\nsteps:\n  - request: {path: /example1, expect: {status: 200}}\n";
  const Ended scenarios =
      run({"/usr/bin/env", "TMPDIR=" + temporary.string(), QX9_WITH_OWN_PROGRAMS, "test", stuck, fine, "--junit", report});
  EXPECT_EQ(scenarios.exit_value, 1);
  EXPECT_EQ(with_times_shown_as_t(scenarios.out),
            "scenario stuck (" + stuck +
                ")\n"
                "  FAIL line 3: request GET /stuck\n"
                "       no answer: Timeout was reached\n"
                "       said:     qx9: http: a handler has run for 100 ms and goes on: a new worker takes new "
                "connections\n"
                "  STOP mystuck did not end: a call of Stuck_Func still runs\n"
                "  failed in T s\n"
                "scenario fine (" +
                fine +
                ")\n"
                "  ok   line 3: request GET /example1\n"
                "  passed in T s\n"
                "1 passed, 1 failed\n");
  EXPECT_EQ(with_times_shown_as_t(file_bytes(report)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"2\" failures=\"0\" errors=\"1\" time=\"T\">\n"
            "  <testsuite name=\"qx9 test\" tests=\"2\" failures=\"0\" errors=\"1\" time=\"T\" timestamp=\"T\" "
            "hostname=\"H\" id=\"0\" package=\"qx9\">\n"
            "    <properties/>\n"
            "    <testcase name=\"stuck\" classname=\"" +
                stuck +
                "\" time=\"T\">\n"
                "      <error message=\"line 3: request GET /stuck\" type=\"request\">line 3: request GET /stuck&#10;"
                "no answer: Timeout was reached&#10;said:     qx9: http: a handler has run for 100 ms and goes on: a new "
                "worker takes new connections&#10;mystuck did not end: a call of Stuck_Func still runs</error>\n"
                "    </testcase>\n"
                "    <testcase name=\"fine\" classname=\"" +
                fine +
                "\" time=\"T\"/>\n"
                "    <system-out/>\n"
                "    <system-err/>\n"
                "  </testsuite>\n"
                "</testsuites>\n");
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "each drive's copy is removed";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qx9::testing
