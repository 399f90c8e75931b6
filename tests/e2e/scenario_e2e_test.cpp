// `qx9 test`: what cannot be read, what fails and how the report shows it, the
// timeout, and the drive each scenario gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/scenario/scenario_command.h"

namespace qx9::testing {
namespace {

// Every case is run behind a scenario that is fine. Empty output then shows that all files are
// read and checked before the first one starts, since otherwise the fine one would have left its
// report.
TEST_F(ScenarioCommandTest, AScenarioThatCannotBeReadIsNamedWithItsLineAndColumnAndNothingRuns) {
  const struct {
    const char* name;
    const char* text;
    const char* said;  // after the file's path
  } cases[] = {
      {"not_yaml.yaml", "steps: [a\n", ":2:1: not YAML: end of sequence flow not found"},
      {"wrong_type.yaml", "programs: [reqecho]\nsteps:\n  - request: {path: /example1, expect: {status: two hundred}}\n",
       ":3:49: expected a number (decimal, or hexadecimal after 0x) for status, got \"two hundred\""},
      {"port.yaml", "programs: [latchform]\nsteps:\n  - expect-latch: {port: \"0x1O1\", value: 0}\n",
       ":3:26: expected a number (decimal, or hexadecimal after 0x) for port, got \"0x1O1\""},
      {"latch.yaml", "programs: [latchform]\nsteps:\n  - expect-latch: {port: 0x102, value: 0}\n",
       ":3:26: port is 256 to 257, not 0x102"},
      {"unknown_step.yaml", "programs: [reqecho]\nsteps:\n  - requets: {path: /example1}\n",
       ":3:5: unknown step \"requets\"; expected one of: request, wait-console, expect-console, console-input, "
       "start, wait-exit, expect-lcd, wait-lcd, expect-latch, wait-latch, expect-pins, wait-pins, set-pin, "
       "release-pin, mark-trace, expect-trace, advance, delay, expect-diagnostic, expect-no-diagnostics"},
      {"unknown_key.yaml", "programs: [reqecho]\nsteps:\n  - request: {path: /example1, bdy: x}\n",
       ":3:32: unknown key \"bdy\" in a request; expected one of: method, path, headers, body, form, expect, "
       "timeout"},
      {"unknown_program.yaml", "programs: [reqecho, nosuch]\nsteps: []\n", ":1:21: unknown program nosuch"},
      {"no_such_file.yaml", "programs: [NOSUCH.COM]\nsteps: []\n", ""},
      {"step_program.yaml", "programs: [reqecho]\nsteps:\n  - wait-exit: {program: tallypage}\n",
       ":3:26: no program tallypage in this scenario; expected one of: reqecho"},
      {"duration.yaml", "programs: [reqecho]\nsteps:\n  - wait-exit: {timeout: 5 s}\n",
       ":3:26: expected a duration such as 200ms, 5s or 50us for timeout, got \"5 s\""},
      {"trace.yaml", "programs: [reqecho]\nsteps:\n  - expect-trace: [\"out 0x101\"]\n",
       ":3:20: expected the direction, the port and the value"},
      {"escape.yaml", "programs: [reqecho]\nfiles: {../outside.htm: x}\nsteps: []\n",
       ":2:9: expected a path inside the drive, such as web/PAGE.HTM, not ../outside.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.text);
    // The faulty file comes second on purpose: first in the list, it would not show whether the
    // other had been held back.
    const TestRun run = qx9_test({write("fine.yaml", "programs: [reqecho]\nsteps: []\n"), file});
    // 2 stands for a scenario that cannot be used, as for a bad command line; a scenario that runs
    // and fails gives 1.
    EXPECT_EQ(run.exit_value, 2);
    EXPECT_EQ(run.out, "") << "nothing half-runs";
    // For a missing program file only the path and position are compared: "programs: [" is 11
    // characters, so the name begins at column 12.
    if (std::string(c.name) == "no_such_file.yaml") {
      EXPECT_TRUE(run.err.starts_with("qx9: " + file + ":1:12: ")) << run.err;
    } else {
      EXPECT_EQ(run.err, "qx9: " + file + c.said + "\n");
    }
  }
}

// Runs one passing and one failing scenario with the same post and compares both reports in full,
// so wording, order and counts are all fixed here.
TEST_F(ScenarioCommandTest, AWrongExpectationFailsWithExpectedAndGotAndTheJunitReportSaysSo) {
  const std::string passing = write("passing.yaml",
                                    "name: the latch is written\n"
                                    "programs: [latchform]\n"
                                    "steps:\n"
                                    "  - request: {path: /io.cgi, body: Value=FF&Format=Hex&IO=2, expect: {status: 204}}\n"
                                    "  - expect-latch: {port: 0x101, value: 0xFF}\n");
  const std::string failing = write("failing.yaml",
                                    "programs: [latchform]\n"
                                    "steps:\n"
                                    "  - request: {path: /io.cgi, body: Value=FF&Format=Hex&IO=2, expect: {status: 204}}\n"
                                    "  - expect-latch: {port: 0x101, value: 0xFE}\n"
                                    "  - expect-no-diagnostics\n");
  const TestRun run = qx9_test({passing, failing, "--junit", path("report.xml")});
  // One failed scenario is enough for 1, whatever the others did.
  EXPECT_EQ(run.exit_value, 1);
  EXPECT_EQ(run.out, "scenario the latch is written (" + passing +
                         ")\n"
                         "  ok   line 4: request POST /io.cgi\n"
                         "  ok   line 5: expect-latch 0x101 = 0xFF\n"
                         "  passed in T s\n"
                         "scenario failing (" +
                         failing +
                         ")\n"
                         "  ok   line 3: request POST /io.cgi\n"
                         "  FAIL line 4: expect-latch 0x101 = 0xFE\n"
                         "       latch 0x101: expected 0xFE, got 0xFF\n"
                         "  failed in T s (1 step(s) not run)\n"
                         "1 passed, 1 failed\n");
  // A failed expectation belongs to the report on stdout; stderr stays empty.
  EXPECT_EQ(run.err, "");
  // Times, the timestamp and the host name differ between runs and are replaced by fixed letters
  // before comparing. A wrong expectation counts as a failure, not as an error. The line break
  // inside the failure text is written as &#10;.
  EXPECT_EQ(with_times_shown_as_t(file_bytes(path("report.xml"))),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"2\" failures=\"1\" errors=\"0\" time=\"T\">\n"
            "  <testsuite name=\"qx9 test\" tests=\"2\" failures=\"1\" errors=\"0\" time=\"T\" timestamp=\"T\" "
            "hostname=\"H\" id=\"0\" package=\"qx9\">\n"
            "    <properties/>\n"
            "    <testcase name=\"the latch is written\" classname=\"" +
                passing +
                "\" time=\"T\"/>\n"
                "    <testcase name=\"failing\" classname=\"" +
                failing +
                "\" time=\"T\">\n"
                "      <failure message=\"line 4: expect-latch 0x101 = 0xFE\" type=\"expect-latch\">line 4: "
                "expect-latch 0x101 = 0xFE&#10;latch 0x101: expected 0xFE, got 0xFF</failure>\n"
                "    </testcase>\n"
                "    <system-out/>\n"
                "    <system-err/>\n"
                "  </testsuite>\n"
                "</testsuites>\n");
}

// Covers both directions of a large body: one sent to the server, which refuses it with 413, and
// one only expected, which the report must not print whole.
TEST_F(ScenarioCommandTest, ABodyOfAMegabyteIsRefusedByTheServerAndShownCutInAReport) {
  const std::string megabyte(1024 * 1024, 'a');
  // The refusal is what this scenario expects, so its step passes.
  const std::string sent = write("sent.yaml", "programs: [formpair]\nsteps:\n  - request:\n      path: /processform_2\n"
                                              "      body: \"" + megabyte + "\"\n      expect: {status: 413}\n");
  // The expected body starts like the real page and departs from it right after <HTML>, so the
  // first difference is at byte 6, counted from 0.
  const std::string expected = write("expected.yaml", "programs: [formpair]\nsteps:\n  - request:\n      path: "
                                                      "/submitexample_2\n      expect: {body: \"<HTML>" + megabyte + "\"}\n");
  const TestRun run = qx9_test({sent, expected});
  EXPECT_EQ(run.exit_value, 1);
  // Each excerpt ends 80 bytes after the first difference, so both show 86 bytes, followed by the
  // full size: 6 + 1048576 = 1048582 for the expected body. Quotes inside an excerpt are escaped.
  // The failing step was the last, so the report does not mention steps left out.
  EXPECT_EQ(run.out, "scenario sent (" + sent +
                         ")\n"
                         "  ok   line 3: request POST /processform_2\n"
                         "  passed in T s\n"
                         "scenario expected (" +
                         expected +
                         ")\n"
                         "  FAIL line 3: request GET /submitexample_2\n"
                         "       body differs at byte 6\n"
                         "       expected: \"<HTML>" +
                         std::string(80, 'a') +
                         "\"... (1048582 bytes)\n"
                         "       got:      \"<HTML><HEAD><TITLE>Korrin Form Page</TITLE></HEAD><BODY "
                         "BGCOLOR=\\\"#A0A0A0\\\"><IMG SRC=\\\"ha\"... (549 bytes)\n"
                         "  failed in T s\n"
                         "1 passed, 1 failed\n");
}

// The scenario and its expected report are built side by side, so one missing, repeated or
// misplaced line among the ten thousand makes the comparison fail.
TEST_F(ScenarioCommandTest, TenThousandStepsRunOneLineEach) {
  std::string scenario = "programs: [latchform]\nsteps:\n";
  std::string report = "scenario many (" + path("many.yaml") + ")\n";
  for (int step = 0; step < 10000; ++step) {
    scenario += "  - expect-latch: {port: 0x100, value: 0}\n";
    report += "  ok   line " + std::to_string(step + 3) + ": expect-latch 0x100 = 0x00\n";
  }
  const TestRun run = qx9_test({write("many.yaml", scenario)});
  EXPECT_EQ(run.exit_value, 0);
  EXPECT_EQ(run.out, report + "  passed in T s\n1 passed, 0 failed\n");
}

// The order of the two files matters: the first leaves 0xFF in latch 0x101 and a program still
// running, and the second passes only if neither reaches it.
TEST_F(ScenarioCommandTest, AProgramThatNeverEndsTimesOutAndTheNextScenarioRunsOnAFreshController) {
  // pinstate does not end by itself, so the wait runs into its 200ms. The step names no exit
  // value, and the report shows that 0 is then expected.
  const std::string endless = write("endless.yaml",
                                    "programs: [pinstate, latchform]\n"
                                    "steps:\n"
                                    "  - request: {path: /io.cgi, body: Value=FF&Format=Hex&IO=2, expect: {status: 204}}\n"
                                    "  - wait-exit: {program: pinstate, timeout: 200ms}\n");
  // Reading 0 from the latch that the scenario before set to 0xFF shows that the board's state was
  // not carried over.
  const std::string fresh = write("fresh.yaml", "programs: [latchform]\nsteps:\n  - expect-latch: {port: 0x101, value: 0}\n");
  const TestRun run = qx9_test({endless, fresh});
  EXPECT_EQ(run.exit_value, 1);
  EXPECT_EQ(run.out, "scenario endless (" + endless +
                         ")\n"
                         "  ok   line 3: request POST /io.cgi\n"
                         "  FAIL line 4: wait-exit pinstate ends with 0\n"
                         "       pinstate did not end within 200ms\n"
                         "  failed in T s\n"
                         "scenario fresh (" +
                         fresh +
                         ")\n"
                         "  ok   line 3: expect-latch 0x101 = 0x00\n"
                         "  passed in T s\n"
                         "1 passed, 1 failed\n");
}

// Once the program has ended its console cannot grow, so the wait fails at that point and reports
// the exit value instead of a timeout.
TEST_F(ScenarioCommandTest, AWaitForConsoleTextEndsWhenTheProgramEndsWithoutIt) {
  // The steps name no program, and with only one in the scenario the report fills in formpair. The
  // first wait succeeds on text the program does print, so the failure of the second is due to its
  // text alone.
  const std::string file = write("console.yaml",
                                 "programs: [formpair]\n"
                                 "steps:\n"
                                 "  - delay: 1ms\n"
                                 "  - wait-console: {contains: \"processform_2 removed\"}\n"
                                 "  - wait-console: {contains: never printed}\n");
  const TestRun run = qx9_test({file});
  EXPECT_EQ(run.exit_value, 1);
  // The failure shows the console from its first byte, including what came after the text found by
  // the step before, with line ends escaped so that the report keeps to its own lines.
  EXPECT_EQ(run.out, "scenario console (" + file +
                         ")\n"
                         "  ok   line 3: delay 1ms\n"
                         "  ok   line 4: wait-console formpair has \"processform_2 removed\"\n"
                         "  FAIL line 5: wait-console formpair has \"never printed\"\n"
                         "       formpair ended with 0 before its console showed it\n"
                         "       console: expected it to contain \"never printed\"\n"
                         "       got:      \"\\r\\nInstalling CGI second submit example\\r\\n\\r\\nsubmitexample_2 "
                         "removed\\r\\n\\r\\nprocessform_2 removed\\r\\n\\r\\nExit program\\r\\n\"\n"
                         "  failed in T s\n"
                         "0 passed, 1 failed\n");
}

// The first scenario adds a file to its drive and the second looks for it. A shared copy would
// answer the second with 200, and writing to the folder itself would show in the listing at the
// end.
TEST_F(ScenarioCommandTest, TwoScenariosOfOneDriveFolderEachWorkOnTheirOwnCopy) {
  write("drive/web/INDEX.HTM", "<p>home</p>");
  // The added file is served beside INDEX.HTM, so the files key adds to the copied folder and does
  // not replace it.
  const std::string first = write("first.yaml",
                                  "programs: [reqecho]\n"
                                  "drive: drive\n"
                                  "files: {web/NEW.HTM: made by the first}\n"
                                  "steps:\n"
                                  "  - request: {path: /NEW.HTM, expect: {status: 200, body: made by the first}}\n"
                                  "  - request: {path: /, expect: {status: 200, body: <p>home</p>}}\n");
  const std::string second = write("second.yaml",
                                   "programs: [reqecho]\n"
                                   "drive: drive\n"
                                   "steps:\n"
                                   "  - request: {path: /NEW.HTM, expect: {status: 404}}\n");
  const TestRun run = qx9_test({first, second});
  EXPECT_EQ(run.exit_value, 0) << run.out;
  std::vector<std::string> left;
  // The walk yields folders as well as files, so a folder left behind would be noticed too. Paths
  // are made relative because the test's folder has no fixed place.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "drive"))
    left.push_back(std::filesystem::relative(entry.path(), folder_).string());
  // Directory iteration has no defined order, so the list is sorted before it is compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"drive/web", "drive/web/INDEX.HTM"})) << "nothing written into it";
}

}  // namespace
}  // namespace qx9::testing
