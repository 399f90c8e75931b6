// Hostile or mistaken scenario files: each is refused when it is read, with the
// place in the file and what is wrong there, exit value 2, nothing run, and no
// temporary folder left; or, where the file is sound, it runs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/scenario/scenario_command.h"

namespace qx9::testing {
namespace {

std::string aliased_megabyte(int aliases) {
  std::string list;
  for (int i = 0; i < aliases; ++i) list += std::string(i == 0 ? "" : ", ") + "*big";
  return "x-big: &big \"" + std::string(1024 * 1024, 'x') +
         "\"\nprograms: [reqecho]\nsteps:\n  - request:\n      path: /example1\n      expect:\n        contains: [" +
         list + "]\n";
}

// The folders laid out first are the drives of the cases below. fifo, linked and relative each
// hold one entry that must not be copied; folder is sound, and there the files: entries that clash
// with it are what is wrong.
TEST_F(ScenarioCommandTest, HostileFilesAreRefusedWhenReadWithTheirPlace) {
  write("fifo/web/INDEX.HTM", "home");
  // Opening a FIFO to read normally waits for a writer, and none comes here, so the refusal has to
  // come from the kind of the entry.
  ASSERT_EQ(::mkfifo(path("fifo/web/PIPE").c_str(), 0600), 0);
  write("folder/web/INDEX.HTM", "home");
  write("linked/web/INDEX.HTM", "home");
  std::filesystem::create_directories(folder_ / "elsewhere");
  // The target is beside the drive, not in it. link_folder.yaml asks for web2/PWNED.TXT, which
  // would land in elsewhere if the link were followed; the last check of this test looks there.
  std::filesystem::create_directory_symlink(folder_ / "elsewhere", folder_ / "linked/web2");
  write("relative/web/INDEX.HTM", "home");
  // A relative target counts from the link's own folder, relative/web, so two steps up reach the
  // test's folder and leave the drive.
  std::filesystem::create_symlink("../../elsewhere", folder_ / "relative/web/OUT");
  std::filesystem::create_directory_symlink("/", folder_ / "root");
  std::string step_list;
  for (int i = 0; i < 100'001; ++i) step_list += "  - expect-latch: {port: 0x100, value: 0}\n";
  const std::string steps = "programs: [latchform]\nsteps:\n" + step_list;
  const std::string aliased_steps = "x-all: &all\n" + step_list + "programs: [latchform]\nsteps: *all\n";
  // The outermost mapping is the first level, so the 64th bracket opens level 65. The brackets
  // start at column 8, and 8 + 63 = 71. In deep_block the dashes start at column 3 and stand two
  // apart: 3 + 2 * 63 = 129.
  const std::string deep_flow = std::string(100'000, '[') + std::string(100'000, ']');
  std::string deep_block;
  for (int i = 0; i < 100'000; ++i) deep_block += "- ";
  // One name above the limit. Each takes 9 characters with its comma and space, so the 33rd is at
  // column 12 + 32 * 9 = 300.
  std::string programs;
  for (int i = 0; i < 33; ++i) programs += fmt::format("{}P{:02}.COM", i == 0 ? "" : ", ", i);
  const struct {
    const char* name;
    std::string text;
    std::string said;  // after the file's path
  } cases[] = {
      {"aliases.yaml", aliased_megabyte(10'000),
       ":7:392: a scenario comes to at most 64 MB with its aliases expanded; this goes past it"},
      {"self.yaml", "programs: [reqecho]\nsteps: &s\n  - expect-trace: *s\n",
       ":3:19: an alias inside the node its anchor names: it would never end"},
      {"advance.yaml", "programs: [tallypage]\nsteps:\n  - advance: 1000000000\n",
       ":3:14: advance (ticks) is 0 to 100000000, not 1000000000"},
      {"advance_s.yaml", "programs: [tallypage]\nsteps:\n  - advance: 1000000s\n",
       ":3:14: advance (ticks, or a duration) is at most 100000 s, not 1000000s"},
      {"within.yaml", "programs: [reqecho]\nsteps:\n  - wait-lcd: {lines: [x], within: 100000001}\n",
       ":3:36: within (ticks) is 0 to 100000000, not 100000001"},
      {"timeout.yaml", "programs: [reqecho]\ntimeout: 11min\nsteps: []\n",
       ":2:10: expected a duration such as 200ms, 5s or 50us for timeout, got \"11min\""},
      {"delay.yaml", "programs: [reqecho]\nsteps:\n  - delay: 601s\n", ":3:12: delay is at most 600 s, not 601s"},
      {"steps.yaml", steps, ":100003:5: a scenario has at most 100000 steps"},
      {"aliased_steps.yaml", aliased_steps, ":100004:8: a scenario has at most 100000 steps"},
      {"deep_flow.yaml", "programs: [reqecho]\nsteps: " + deep_flow + "\n", ":2:71: nested deeper than 64 levels"},
      {"deep_block.yaml", "programs: [reqecho]\nsteps:\n  " + deep_block + "x\n", ":3:129: nested deeper than 64 levels"},
      {"programs.yaml", "programs: [" + programs + "]\nsteps: []\n", ":1:" + std::to_string(12 + 32 * 9) +
       ": a scenario starts at most 32 programs"},
      {"body.yaml",
       "programs: [formpair]\nsteps:\n  - request: {path: /processform_2, body: \"" + std::string(4 * 1024 * 1024 + 1, 'a') +
           "\"}\n",
       ":3:43: body has at most 4194304 bytes, not 4194305"},
      {"space.yaml", "programs: [reqecho]\nsteps:\n  - request: {path: \"/example1?a=b c\"}\n",
       ":3:21: expected a path of printable characters, with %20 for a space and %23 for #, got \"/example1?a=b c\""},
      {"fifo.yaml", "programs: [reqecho]\ndrive: fifo\nsteps: []\n",
       ":2:8: the drive's entry web/PIPE cannot be copied: it is a FIFO (" + path("fifo") + ")"},
      {"link_folder.yaml", "programs: [reqecho]\ndrive: linked\nfiles: {web2/PWNED.TXT: x}\nsteps: []\n",
       ":2:8: the drive's entry web2 cannot be copied: it is a link outside the drive (" + path("linked") + ")"},
      {"link_file.yaml", "programs: [reqecho]\ndrive: relative\nsteps: []\n",
       ":2:8: the drive's entry web/OUT cannot be copied: it is a link outside the drive (" + path("relative") + ")"},
      {"root.yaml", "programs: [reqecho]\ndrive: root\nsteps: []\n", ""},
      {"over_folder.yaml", "programs: [reqecho]\ndrive: folder\nfiles: {web: x}\nsteps: []\n",
       ":3:9: web is a folder in the drive; files: writes files"},
      {"under_file.yaml", "programs: [reqecho]\ndrive: folder\nfiles: {web/INDEX.HTM/A: x}\nsteps: []\n",
       ":3:9: web/INDEX.HTM is a file in the drive, not a folder"},
      {"two_files.yaml", "programs: [reqecho]\nfiles: {web/A: x, web/A/B: y}\nsteps: []\n",
       ":2:19: web/A/B and web/A cannot both be files"},
      {"merge.yaml", "x-base: &base {path: /example1, bdy: x}\nprograms: [reqecho]\nsteps:\n  - request: {<<: *base}\n",
       ":1:33: unknown key \"bdy\" in a request; expected one of: method, path, headers, body, form, expect, timeout"},
      {"duplicate.yaml", "programs: [formpair]\nsteps:\n  - wait-exit: {value: 0, value: 1}\n",
       ":3:27: key \"value\" given twice in a wait-exit"},
      {"regex.yaml", "programs: [reqecho]\nsteps:\n  - expect-console: {matches: \"(unclosed\"}\n",
       ":3:31: expected a regular expression for matches: missing ): (unclosed"},
      {"mark.yaml", "programs: [reqecho]\nsteps:\n  - expect-trace: {accesses: [], since: boot}\n",
       ":3:41: no mark boot set by an earlier step; expected start or a mark-trace's name"},
      {"later.yaml",
       "programs: [{program: formpair, start: later}]\nsteps:\n  - wait-exit\n  - start: formpair\n",
       ":3:5: program formpair starts later: no start step has started it yet"},
      {"start_twice.yaml",
       "programs: [{program: formpair, start: later}]\nsteps:\n  - start: formpair\n  - start: formpair\n",
       ":4:12: program formpair has started already"},
      {"start_now.yaml", "programs: [formpair]\nsteps:\n  - start: formpair\n",
       ":3:12: start names a program listed with \"start: later\", not formpair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.text);
    // fine.yaml is sound and comes first, so an empty stdout shows that both files are read before
    // either runs.
    const TestRun run = qx9_test({write("fine.yaml", "programs: [reqecho]\nsteps: []\n"), file, "--junit", path("r.xml")});
    EXPECT_EQ(run.exit_value, 2);
    EXPECT_EQ(run.out, "") << "nothing half-runs";
    if (c.said.empty()) {
      // This drive is a link to the machine's own root, and which entry is refused there depends
      // on the machine, so only the place and the start of the message are compared.
      EXPECT_TRUE(run.err.starts_with("qx9: " + file + ":2:8: the drive's entry ")) << run.err;
    } else {
      EXPECT_EQ(run.err, "qx9: " + file + c.said + "\n");
    }
    EXPECT_NE(file_bytes(path("r.xml")).find("<error message=\""), std::string::npos) << "the JUnit tells it";
  }
  // The runs above share one TMPDIR, so a single look after the loop covers them all.
  EXPECT_TRUE(std::filesystem::is_empty(temporary())) << "no temporary folder left";
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "elsewhere")) << "nothing written through a link";
}

// The last case can be judged only once the scenario is read, for its drive to be known, yet the
// refusal still comes before the program starts.
TEST_F(ScenarioCommandTest, AReportPathThatCannotTakeTheReportIsRefusedBeforeAnythingRuns) {
  write("drive/web/INDEX.HTM", "home");
  const std::string scenario = write("s.yaml", "programs: [formpair]\ndrive: drive\nsteps:\n  - wait-exit\n");
  // The first case names the scenario itself as the report, and merely opening it for writing
  // would empty it, so its bytes are compared at the end.
  const std::string before = file_bytes(scenario);
  const struct {
    std::string junit, said;
  } cases[] = {
      {scenario, "is " + scenario + ", an input: it would be written over"},
      {folder_.string(), "is a folder"},
      {path("no/such/folder/r.xml"), "cannot be written"},
      {path("drive/web/r.xml"), "is inside the drive " + path("drive") + ", where nothing is written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.junit);
    const TestRun run = qx9_test({scenario, "--junit", c.junit});
    EXPECT_EQ(run.exit_value, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qx9: --junit " + c.junit + ": " + c.said + "\n");
  }
  EXPECT_EQ(file_bytes(scenario), before);
}

// The counterpart of the refusals: a link that stays inside the drive, an alias, a merge, a file
// in a new folder, and an advance of exactly 100000000 ticks, which shows that the bound itself is
// allowed.
TEST_F(ScenarioCommandTest, SoundFilesOfTheSameKindsRun) {
  write("linked/web/INDEX.HTM", "home");
  std::filesystem::create_symlink("INDEX.HTM", folder_ / "linked/web/ALSO.HTM");
  // A key given beside a merge wins over the merged one, and wins whole: the second request has
  // its own path and expect, so the body home is not asked of DEEP.HTM.
  const std::string file = write("sound.yaml",
                                 "x-page: &page {path: /ALSO.HTM, expect: {status: 200, body: home}}\n"
                                 "programs: [reqecho]\n"
                                 "drive: linked\n"
                                 "files: {web/NEW/DEEP.HTM: deep}\n"
                                 "steps:\n"
                                 "  - request: *page\n"
                                 "  - request: {<<: *page, path: /NEW/DEEP.HTM, expect: {body: deep}}\n"
                                 "  - advance: 100000000\n"
                                 "  - wait-exit\n");
  const TestRun run = qx9_test({file});
  EXPECT_EQ(run.exit_value, 0) << run.out;
  EXPECT_EQ(run.out, "scenario sound (" + file +
                         ")\n"
                         "  ok   line 6: request GET /ALSO.HTM\n"
                         "  ok   line 7: request GET /NEW/DEEP.HTM\n"
                         "  ok   line 8: advance 100000000 ticks\n"
                         "  ok   line 9: wait-exit reqecho ends with 0\n"
                         "  passed in T s\n"
                         "1 passed, 0 failed\n");
  // The run works on a copy of the drive. DEEP.HTM was served, yet the user's folder has no NEW
  // and its link is still a link.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "linked/web/ALSO.HTM"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "linked/web/NEW"));
}

}  // namespace
}  // namespace qx9::testing
