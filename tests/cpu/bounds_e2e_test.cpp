// A program that tries what DOS must bound (tests/cpu/programs/bounds.asm), one way
// a run, with `qx9 run --drive FRESH --drive-size 64K bounds.com WORD`, checked for
// its whole console, exit value and what the simulator said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

// One way of overreaching and all that must come of it. The texts are compared whole, down to line
// ends and the bytes at the faulting instruction.
struct Overreach {
  const char* word;
  std::string console;
  int exit_value;
  std::string said;
};

void PrintTo(const Overreach& overreach, std::ostream* out) { *out << overreach.word; }

class BoundsTest : public ::testing::TestWithParam<Overreach> {};

TEST_P(BoundsTest, AProgramMeetsTheBoundOfWhatItTries) {
  const Overreach& overreach = GetParam();
  // The word and the process id keep test processes running side by side from sharing a drive.
  const std::filesystem::path drive = std::filesystem::temp_directory_path() /
                                      ("qx9-bounds-" + std::string(overreach.word) + "-" + std::to_string(getpid()));
  // An earlier process with the same id may have left its drive behind, and the fill case needs
  // every cluster free: its two writes of 0x8000 bytes take all 64 KiB and the third writes 0.
  std::filesystem::remove_all(drive);
  std::filesystem::create_directories(drive);
  std::vector<std::string> arguments = serving_run(QX9_CPU_PROGRAMS "/bounds.com");
  // The options go in behind the first argument, ahead of the program's path; the word comes last,
  // where the program itself receives it.
  arguments.insert(arguments.begin() + 1, {"--drive", drive.string(), "--drive-size", "64K"});
  arguments.push_back(overreach.word);
  LauncherProcess qx9(arguments);
  EXPECT_EQ(qx9.wait(), overreach.exit_value);
  EXPECT_EQ(qx9.console(), overreach.console);
  EXPECT_EQ(qx9.diagnostics(), overreach.said);
  // Reached after a mismatch too, because EXPECT_EQ does not leave the test.
  std::filesystem::remove_all(drive);
}

// The console of the deep case up to its bound: seven nested directories can be made and entered,
// and making the eighth fails with error 0003.
const std::string kMadeAndEntered = [] {
  std::string lines;
  for (int level = 0; level < 7; ++level) lines += "make: ok\r\nenter: ok\r\n";
  return lines;
}();

// 64 KiB: 128 clusters of 512 bytes, all free on a fresh drive.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundsTest,
    ::testing::Values(
        Overreach{"icebp", "interrupt 1 taken: 0002 \r\n", 0, ""},
        Overreach{"syscall", "SYSCALL\r\n", 255,
                "qx9: bounds.com: ended by invalid opcode at 1404:01A1 (bytes 0F 05 EB 15 77 65 6E 74)\n"},
        Overreach{"deep",
                kMadeAndEntered + "make: error 0003 \r\ncurrent directory: ok\r\nthe word after its 64 bytes: BEEF \r\n",
                0, ""},
        Overreach{"fill",
                "36h: 0001 0080 0200 0080 \r\ncreate: ok\r\nwrite: ok 8000 \r\nwrite: ok 8000 \r\nwrite: ok 0000 \r\n"
                "36h: 0001 0000 0200 0080 \r\ndelete: ok\r\n36h: 0001 0080 0200 0080 \r\n",
                0, ""},
        Overreach{"list", "make BIG: ok\r\nmade 2710 \r\nlisted 2710 last F09999.DAT\r\n", 0, ""},
        Overreach{"protect", "writing into the OS\r\n", 255,
                  "qx9: bounds.com: ended by write to 0x01800, memory the operating system keeps for itself, at "
                  "1404:04B7 (bytes 26 C6 06 00 08 90 EB 13)\n"}),
    [](const ::testing::TestParamInfo<Overreach>& test) { return std::string(test.param.word); });

}  // namespace
}  // namespace qx9::testing
