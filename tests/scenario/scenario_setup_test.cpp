// What stops a scenario before its checks is an error of the scenario, not a
// failure of what it checks: the report says STOP, and the JUnit an `error`.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/launcher_process.h"
#include "tests/scenario/scenario_command.h"

namespace qx9::testing {
namespace {

// An MZ .EXE that asks for more memory than DOS has: a sound file, which no DOS
// can load.
std::string too_big_exe() {
  std::string exe("MZ"
                  "\x25\x00\x01\x00"  // 37 bytes in its one page
                  "\x00\x00\x02\x00"  // no relocation, a header of 2 paragraphs
                  "\xFF\xFF\xFF\xFF"  // at least and at most FFFFh paragraphs more
                  "\x00\x00\x00\x01"  // SS:SP 0000:0100
                  "\x00\x00\x00\x00\x00\x00"  // checksum, CS:IP 0000:0000
                  "\x1C\x00\x00\x00",          // relocations at 1Ch, no overlay
                  28);
  exe.resize(32, '\0');
  return exe + std::string("\xB8\x00\x4C\xCD\x21", 5);  // mov ax, 4C00h; int 21h
}

TEST_F(ScenarioCommandTest, AProgramThatCannotBeLoadedIsAnErrorOfTheScenario) {
  const std::string program = write("big.exe", too_big_exe());
  const std::string file =
      write("big.yaml", "programs: [\"" + program + "\"]\nsteps:\n  - advance: 1ms\n  - expect-no-diagnostics\n");
  const TestRun run = qx9_test({file, "--junit", path("report.xml")});
  EXPECT_EQ(run.exit_value, 1);
  const std::string why = "big.exe cannot start: needs 65552 paragraphs of memory, 35836 are free";
  const std::string said = "qx9: big.exe: ended by needs 65552 paragraphs of memory, 35836 are free";
  EXPECT_EQ(run.out, "scenario big (" + file +
                         ")\n"
                         "  STOP line 3: advance 1ms\n"
                         "       " + why + "\n"
                         "       said:     " + said + "\n"
                         "  failed in T s (1 step(s) not run)\n"
                         "0 passed, 1 failed\n");
  EXPECT_EQ(with_times_shown_as_t(file_bytes(path("report.xml"))),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"1\" failures=\"0\" errors=\"1\" time=\"T\">\n"
            "  <testsuite name=\"qx9 test\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"T\" timestamp=\"T\" "
            "hostname=\"H\" id=\"0\" package=\"qx9\">\n"
            "    <properties/>\n"
            "    <testcase name=\"big\" classname=\"" + file + "\" time=\"T\">\n"
            "      <error message=\"line 3: advance 1ms\" type=\"setup\">line 3: advance 1ms&#10;" + why + "&#10;said:     " +
                said + "</error>\n"
            "    </testcase>\n"
            "    <system-out/>\n"
            "    <system-err/>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

}  // namespace
}  // namespace qx9::testing
