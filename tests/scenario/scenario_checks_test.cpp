// What a failing check shows: the expected text and the stretch of the answer
// nearest to it, what a regular expression did not find, the last state a wait on
// a board saw, a trace window since a mark, and the answers `--show-bodies` keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/launcher_process.h"
#include "tests/scenario/scenario_command.h"

namespace qx9::testing {
namespace {

const std::string kConfirm =
    "  - request:\n"
    "      path: /io.cgi\n"
    "      form: {Value: FF, Format: Hex, IO: \"2\", Confirm: \"on\"}\n";

// Runs each row as a scenario file of its own, with its last step bound to fail, and compares the
// whole output, so an extra or missing line fails the test too.
TEST_F(ScenarioCommandTest, AFailingCheckShowsWhatItExpectedAndWhatItSaw) {
  // The rows miss their target in different ways. In pins.yaml only pin 0 is set, which gives
  // 0x01, while 0x03 needs pin 1 as well. In regex.yaml the console does hold the words, but the
  // anchors rule out the text around them. In since.yaml the window from the mark holds just the
  // last write and passes, while the window from the start holds five accesses, the first of them
  // 0x00 instead of 0x08.
  const struct {
    // The file name without its extension is the name the report gives the scenario: near.yaml is
    // told as "near".
    const char* name;
    std::string text;
    std::string report;  // the lines after the scenario's, up to its summary
  } cases[] = {
      {"near.yaml", "programs: [latchform]\nsteps:\n" + kConfirm + "      expect: {contains: \"Send value 255 to port 3\"}\n",
       "  FAIL line 3: request POST /io.cgi\n"
       "       body: expected it to contain \"Send value 255 to port 3\"\n"
       "       nearest:  ...\"R><HR><BR></CENTER><CENTER><B>Send value 255 to port 2</B><BR><BR></CENTER><HR><BR><\"... "
       "at byte 238 of 465\n"},
      {"lacks.yaml", "programs: [latchform]\nsteps:\n" + kConfirm + "      expect: {not-contains: \"to port 2\"}\n",
       "  FAIL line 3: request POST /io.cgi\n"
       "       body: expected it not to contain \"to port 2\"\n"
       "       found:    ...\"TER><CENTER><B>Send value 255 to port 2</B><BR><BR></CENTER><HR><BR><\"... at byte 253 of 465\n"},
      {"regex.yaml", "programs: [formpair]\nsteps:\n  - wait-exit\n  - expect-console: {matches: \"^Exit program$\"}\n",
       "  ok   line 3: wait-exit formpair ends with 0\n"
       "  FAIL line 4: expect-console formpair matches /^Exit program$/\n"
       "       console: expected it to match /^Exit program$/\n"
       "       got:      \"\\r\\nInstalling CGI second submit example\\r\\n\\r\\nsubmitexample_2 removed\\r\\n\\r\\n"
       "processform_2 removed\\r\\n\\r\\nExit program\\r\\n\"\n"},
      {"lcd.yaml", "programs: [panelhello]\nsteps:\n  - wait-lcd: {lines: [\"     ZENTA!\"], within: 50}\n",
       "  FAIL line 3: wait-lcd |     ZENTA! within 50 ticks\n"
       "       LCD line 0 to begin with:\n"
       "       expected: \"     ZENTA!\"\n"
       "       got:      \"     ZENTA      \"\n"
       "       last seen: LCD |     ZENTA      |  (c) Magazine  | display on, cursor row 1 column 14 after 0 ticks, every "
       "program having ended\n"},
      {"latch.yaml", "programs: [latchform]\nsteps:\n  - wait-latch: {port: 0x101, value: 0xFF, within: 2s}\n",
       "  FAIL line 3: wait-latch 0x101 = 0xFF within 2000 ticks\n"
       "       latch 0x101: expected 0xFF, got 0x00\n"
       "       last seen: latch 0x101 = 0x00 after 2000 ticks\n"},
      {"pins.yaml", "programs: [pinswitch]\nsteps:\n  - set-pin: {pin: 0, level: high}\n  - wait-pins: {levels: 0x03}\n",
       "  ok   line 3: set-pin pin 0 high\n"
       "  FAIL line 4: wait-pins levels 0x03 within 10000 ticks\n"
       "       EVK7 pins: expected 0x03, got 0x01\n"
       "       last seen: EVK7 pins 0x01, latch 0x00 after 10000 ticks\n"},
      {"since.yaml",
       "programs: [pinswitch]\nsteps:\n  - request: {path: \"/evk7_set?31\", expect: {status: 204}}\n"
       "  - mark-trace: switched\n  - request: {path: \"/evk7_set?30\", expect: {status: 204}}\n"
       "  - expect-trace: {since: switched, direction: out, accesses: [\"out 0x600 0x00\"]}\n"
       "  - expect-trace: {since: start, ports: [0x600], accesses: [\"out 0x600 0x08\"]}\n",
       "  ok   line 3: request GET /evk7_set?31\n"
       "  ok   line 4: mark-trace switched\n"
       "  ok   line 5: request GET /evk7_set?30\n"
       "  ok   line 6: expect-trace 1 access(es) since switched\n"
       "  FAIL line 7: expect-trace 1 access(es) since start\n"
       "       trace: access 1 of 1 expected, 5 seen\n"
       "       expected: out 0x600 0x08\n"
       "       got:      out 0x600 0x00\n"
       "       seen:     [\"out 0x600 0x00\", \"in 0x600 0x00\", \"out 0x600 0x08\", \"in 0x600 0x08\", "
       "\"out 0x600 0x00\"]\n"},
      {"diagnostics.yaml",
       "programs: [{program: portpoke, args: [\"$01\"]}, {program: panelhello, start: later}]\nsteps:\n"
       "  - wait-exit: {program: portpoke}\n  - start: panelhello\n  - wait-exit: {program: panelhello}\n"
       "  - expect-no-diagnostics: {contains: \"while busy\"}\n",
       "  ok   line 3: wait-exit portpoke ends with 0\n"
       "  ok   line 4: start panelhello\n"
       "  ok   line 5: wait-exit panelhello ends with 0\n"
       "  FAIL line 6: expect-no-diagnostics has \"while busy\"\n"
       "       diagnostics: expected none such\n"
       "       got:      qx9: LCD: write to port 0x102 while busy: lost (later ones are only counted)\n"},
      {"input.yaml", "programs: [formpair]\nsteps:\n  - wait-exit\n  - console-input: {text: \"x\"}\n",
       "  ok   line 3: wait-exit formpair ends with 0\n"
       "  FAIL line 4: console-input formpair \"x\"\n"
       "       formpair has ended: nothing reads its console input\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.text);
    const TestRun run = qx9_test({file});
    // One failed scenario makes the whole command end with 1, even where earlier steps of it
    // passed.
    EXPECT_EQ(run.exit_value, 1);
    const std::string stem = std::filesystem::path(c.name).stem().string();
    EXPECT_EQ(run.out, "scenario " + stem + " (" + file + ")\n" + c.report + "  failed in T s\n0 passed, 1 failed\n");
    // A failed check is told on standard output alone, so nothing may turn up here.
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ScenarioCommandTest, AStepThatTimesOutNamesOnlyTheProgramsThatRun) {
  // poller spins without a service call until a CGI call comes; pinstate waits,
  // which it comes to well within the timeout however busy the machine is.
  const std::string file = write("spin.yaml", "programs: [pinstate, \"" QX9_DOS_PROGRAMS
                                              "/poller.com\"]\ntimeout: 3s\nsteps:\n"
                                              "  - expect-latch: {port: 0x101, value: 0}\n");
  const TestRun run = qx9_test({file});
  EXPECT_EQ(run.exit_value, 1);
  // Where in its loop it happens to be: at the compare or at the jump.
  const std::string where = std::regex_replace(run.out, std::regex("at 1404:01(17|1C)"), "at 1404:01xx");
  // The latch itself is not reported, as the step gave up before it came to compare it.
  EXPECT_EQ(where, "scenario spin (" + file +
                       ")\n"
                       "  FAIL line 4: expect-latch 0x101 = 0x00\n"
                       "       the programs did not all come to a task wait within 3000ms (running: poller.com: its "
                       "main routine at 1404:01xx after INT 21h (AH=09h))\n"
                       "  failed in T s\n"
                       "0 passed, 1 failed\n");
}

// latchform's answer to kConfirm, written for port `port`, whole; its date "D".
std::string confirmed(char port) {
  // Starting from a std::string makes the + below append the character; a bare literal plus a char
  // would move a pointer instead. The port is a single character, so the length of 465 holds for
  // whichever digit is passed.
  return std::string("HTTP 200\r\nDate: D\r\nConnection: keep-alive\r\nContent-Length: 465\r\nServer: qx9\r\n"
                     "Content-Type: text/html\r\n\r\n"
                     "<HTML><HEAD><TITLE>ZENTA KOLVANT write to digital output</TITLE></HEAD>"
                     "<BODY BGCOLOR=SILVER TEXT=BLACK><CENTER><FONT SIZE=+3><B>KOLVANT ZENTA</B></FONT><P>"
                     "<FONT SIZE=+1><B>write to digital output</B></FONT><BR><HR><BR></CENTER><CENTER><B>"
                     "Send value 255 to port ") +
         port +
         "</B><BR><BR></CENTER><HR><BR><FONT SIZE=-1><I>This page is "
         "send to you by the ZENTA!</I></FONT><BR><A HREF=\"OUTPUT.HTM\">Back to previous page"
         "</A><BR><A HREF=\"INDEX.HTM\">Back to homepage</A></BODY></HTML>";
}

// An answer --show-bodies kept, its date shown as "D".
std::string kept_answer(const std::string& file) {
  // The pattern takes the line breaks on both sides and puts them back, so only the date's value
  // changes and the rest is compared byte for byte.
  return std::regex_replace(file_bytes(file), std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: D\r\n");
}

// Counts the entries directly inside the folder, without going into subfolders. A missing folder
// throws, which fails the calling test instead of counting as 0.
std::size_t files_in(const std::string& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Sends the same request twice: the first step asks for status 200 and passes, the second looks
// for port 3 in an answer about port 2 and fails. Only the second answer may be kept.
TEST_F(ScenarioCommandTest, ShowBodiesWritesTheAnswersOfAFailedStepBesideTheReport) {
  const std::string file = write("page.yaml", "programs: [latchform]\nsteps:\n" + kConfirm +
                                                   "      expect: {status: 200}\n" + kConfirm +
                                                   "      expect: {contains: \"port 3\"}\n");
  const TestRun run = qx9_test({file, "--junit", path("report.xml"), "--show-bodies"});
  EXPECT_EQ(run.exit_value, 1);
  const std::string kept = path("report.bodies/1-page-line7.http");
  EXPECT_NE(run.out.find("       answer written to " + kept + "\n"), std::string::npos) << run.out;
  // The whole answer is kept, headers included, not just the stretch that the report quotes.
  EXPECT_EQ(kept_answer(kept), confirmed('2'));
  EXPECT_EQ(files_in(path("report.bodies")), 1u) << "only the failed step's";
}

// Two scenarios of one name failing at the same line each keep their own answer,
// under the same names in every run of the command.
TEST_F(ScenarioCommandTest, ShowBodiesKeepsTheAnswersOfTwoScenariosOfOneNameApart) {
  const std::string fails = "      expect: {status: 500}\n";
  const std::string first = write("a/page.yaml", "programs: [latchform]\nsteps:\n" + kConfirm + fails);
  // The second scenario writes to port 3 instead of 2, so the two answers differ in one character.
  // Without that, answers stored under each other's names would go unnoticed.
  const std::string second = write(
      "b/page.yaml",
      "programs: [latchform]\nsteps:\n" + std::regex_replace(kConfirm, std::regex("IO: \"2\""), "IO: \"3\"") + fails);
  // Both scenarios share this text, because the quoted start of the page stops before the port
  // number; only the two file names differ.
  const auto report = [](const std::string& file, const std::string& kept) {
    return "scenario page (" + file +
           ")\n"
           "  FAIL line 3: request POST /io.cgi\n"
           "       status: expected 500, got 200\n"
           "       body:     \"<HTML><HEAD><TITLE>ZENTA KOLVANT write to digital output</TITLE></HEAD><BODY "
           "BGCOLOR=SILVER TEXT=BLACK><CENTER><FONT SIZE=+3><B>KOLVANT ZENTA</B></FONT><P><FONT SIZE=+1><B>write "
           "to digital output</B><\"... (465 bytes)\n"
           "       answer written to " +
           kept + "\n  failed in T s\n";
  };
  // The second round finds the files of the first still in place. It must use the same names again
  // and leave two files, not four.
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round);
    const TestRun run = qx9_test({first, second, "--junit", path("report.xml"), "--show-bodies"});
    EXPECT_EQ(run.exit_value, 1);
    // The scenarios are told in the order of the command line, and the number at the front of each
    // kept file follows that order.
    EXPECT_EQ(run.out, report(first, path("report.bodies/1-page-line3.http")) +
                           report(second, path("report.bodies/2-page-line3.http")) + "0 passed, 2 failed\n");
    // Each file must hold its own scenario's answer, port 2 for the first and port 3 for the
    // second.
    EXPECT_EQ(kept_answer(path("report.bodies/1-page-line3.http")), confirmed('2'));
    EXPECT_EQ(kept_answer(path("report.bodies/2-page-line3.http")), confirmed('3'));
    EXPECT_EQ(files_in(path("report.bodies")), 2u);
  }
}

}  // namespace
}  // namespace qx9::testing
