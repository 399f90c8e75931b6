// The DOS corpus through the launcher a user starts: each program of
// tests/cpu/dos/corpus.txt run with `qx9 run --drive COPY PROG.COM < NAME.in` on a
// fresh copy of tests/cpu/dos/drive, checked for its whole console bytes, its exit
// value and what it leaves on the drive, against what dosbox made of the same
// program (tests/cpu/record_expected.sh recorded them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cpu/dos_corpus.h"
#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

namespace fs = std::filesystem;

// POSIX cksum's CRC: the bytes, then their count, least significant byte first.
std::uint32_t cksum(const std::string& bytes) {
  std::uint32_t crc = 0;
  const auto add = [&crc](std::uint8_t byte) {
    crc ^= std::uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  };
  for (const char c : bytes) add(static_cast<std::uint8_t>(c));
  for (std::size_t length = bytes.size(); length != 0; length >>= 8) add(static_cast<std::uint8_t>(length));
  return ~crc;
}

// As the recording script lists a drive: "D NAME" or "F NAME SIZE CRC", in byte order.
std::string manifest(const fs::path& drive) {
  std::vector<std::string> lines;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive)) {
    const std::string name = fs::relative(entry.path(), drive).generic_string();
    if (entry.is_directory()) {
      lines.push_back("D " + name);
    } else {
      const std::string bytes = file_text(entry.path());
      lines.push_back("F " + name + " " + std::to_string(bytes.size()) + " " + std::to_string(cksum(bytes)));
    }
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(2, a.find(' ', 2)) < b.substr(2, b.find(' ', 2));
  });
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class DosCorpusTest : public ::testing::TestWithParam<CorpusProgram> {};

TEST_P(DosCorpusTest, MatchesTheRecordedConsoleExitValueAndDrive) {
  const CorpusProgram& program = GetParam();
  const fs::path drive = fresh_drive(program.name);
  const fs::path input = corpus_input(program);
  std::vector<std::string> arguments = serving_run(QX9_CPU_PROGRAMS "/" + program.file);
  arguments.insert(arguments.begin() + 1, {"--drive", drive.string()});
  LauncherProcess qx9(arguments, true, fs::exists(input) ? input.string() : "/dev/null");
  const int exit_value = qx9.wait();
  EXPECT_EQ(qx9.console(), file_text(kCorpus / "expected" / (program.name + ".out")));
  EXPECT_EQ(std::to_string(exit_value) + "\n", file_text(kCorpus / "expected" / (program.name + ".exit")));
  EXPECT_EQ(manifest(drive), file_text(kCorpus / "expected" / (program.name + ".drive")));
  EXPECT_EQ(qx9.diagnostics(), "");
  fs::remove_all(drive);
}

INSTANTIATE_TEST_SUITE_P(Corpus, DosCorpusTest, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<CorpusProgram>& test) { return test.param.name; });

}  // namespace
}  // namespace qx9::testing
