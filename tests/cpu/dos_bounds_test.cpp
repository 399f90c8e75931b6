// What a hostile program cannot make DOS do: fill more than the drive's size,
// make or enter a directory longer than 47h can give, or make a search of a big
// folder cost it more than one listing, or a create in one more than a look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cpu/dos_services_fixture.h"

namespace qx9 {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class DosBoundsTest : public DosServicesFixture {
 protected:
  // 36h's answer as "sectors per cluster, free, bytes per sector, total".
  std::string free_space() {
    const CpuState space = dos(registers(0x3600));
    return std::to_string(space.ax) + " " + std::to_string(space.bx) + " " + std::to_string(space.cx) + " " +
           std::to_string(space.dx);
  }
  // 40h of `count` bytes to `handle`: "ok N" or "error N".
  std::string write(std::uint16_t handle, std::uint16_t count) {
    const CpuState written = dos(registers(0x4000, handle, count, 0x100));
    return answer(written) == "ok" ? "ok " + std::to_string(written.ax) : answer(written);
  }
  // The name 4Eh or 4Fh left in the DTA at 3000:8000, or their error.
  std::string found(const CpuState& cpu) {
    if (cpu.flags & kCarry) return "error " + std::to_string(cpu.ax);
    return reinterpret_cast<const char*>(memory().at(kDataLinear + 0x8000 + 30));
  }
};

// 64 KiB: 128 clusters of 512 bytes, three of them taken by SUB, HELLO.TXT and
// LongHostName.txt.
TEST_F(DosBoundsTest, WritesPastTheDriveSizeGetWhatDosGivesOnAFullDisk) {
  controller_.dos().drive().set_size(DriveSpace::kMinBytes);
  EXPECT_EQ(free_space(), "1 125 512 128");
  const CpuState created = dos(registers(0x3C00, 0, 0, put(0, "FILL.DAT")));
  ASSERT_EQ(answer(created), "ok");
  const std::uint16_t file = created.ax;
  EXPECT_EQ(write(file, 0x8000), "ok 32768");
  EXPECT_EQ(write(file, 0x8000), "ok 31232") << "what the 61 clusters left hold";
  EXPECT_EQ(write(file, 0x8000), "ok 0");
  EXPECT_EQ(free_space(), "1 0 512 128");
  EXPECT_EQ(answer(dos(registers(0x3900, 0, 0, put(0, "NEWDIR")))), "error 5") << "a directory takes a cluster";
  dos(registers(0x4200, file, 0, 0x1000));
  EXPECT_EQ(write(file, 0), "ok 0") << "cut to 4 KiB";
  EXPECT_EQ(free_space(), "1 117 512 128");
  dos(registers(0x4200, file, 1, 0));
  EXPECT_EQ(write(file, 0), "ok 0") << "no room to grow to 64 KiB: the size stays";
  EXPECT_EQ(fs::file_size(drive_.root() / "FILL.DAT"), 0x1000u);
  dos(registers(0x3E00, file));
  EXPECT_EQ(answer(dos(registers(0x4100, 0, 0, put(0, "FILL.DAT")))), "ok");
  EXPECT_EQ(free_space(), "1 125 512 128");
}

TEST_F(DosBoundsTest, TheDriveSizeSaysHowLargeItsClustersAre) {
  struct Case {
    std::uint64_t bytes;
    const char* sectors_per_cluster_and_total;
  };
  const Case cases[] = {
      {DriveSpace::kMinBytes, "1 128"},
      {(std::uint64_t{32} << 20) - 512, "1 65535"},
      {std::uint64_t{32} << 20, "2 32768"},
      {DriveSpace::kDefaultBytes, "4 32768"},
      {DriveSpace::kMaxBytes, "64 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    controller_.dos().drive().set_size(c.bytes);
    const CpuState space = dos(registers(0x3600));
    EXPECT_EQ(std::to_string(space.ax) + " " + std::to_string(space.dx), c.sectors_per_cluster_and_total);
  }
}

// Seven components of 8 make 62 characters, an eighth 71.
TEST_F(DosBoundsTest, NoDirectoryLongerThan47hGivesIsMadeOrEntered) {
  std::string deepest;
  fs::path on_host = drive_.root();
  for (int level = 0; level < 7; ++level) {
    ASSERT_EQ(answer(dos(registers(0x3900, 0, 0, put(0, "DDDDDDDD")))), "ok");
    ASSERT_EQ(answer(dos(registers(0x3B00, 0, 0, put(0, "DDDDDDDD")))), "ok");
    deepest += (deepest.empty() ? "" : "\\") + std::string("DDDDDDDD");
    on_host /= "DDDDDDDD";
  }
  EXPECT_EQ(answer(dos(registers(0x3900, 0, 0, put(0, "DDDDDDDD")))), "error 3");
  fs::create_directory(on_host / "DDDDDDDD");
  EXPECT_EQ(answer(dos(registers(0x3B00, 0, 0, put(0, "DDDDDDDD")))), "error 3") << "made on the host";
  EXPECT_EQ(answer(dos(registers(0x3B00, 0, 0, put(0, "\\" + deepest + "\\DDDDDDDD")))), "error 3");
  std::memset(memory().at(kDataLinear + 0x200), 0x55, 0x80);
  CpuState current = registers(0x4700);
  current.si = 0x200;
  EXPECT_EQ(answer(dos(current)), "ok");
  EXPECT_EQ(reinterpret_cast<const char*>(memory().at(kDataLinear + 0x200)), deepest);
  EXPECT_EQ(deepest.size() + 1, 63u);
  EXPECT_EQ(std::to_integer<int>(*memory().at(kDataLinear + 0x200 + 63)), 0x55) << "nothing past the NUL";
}

TEST_F(DosBoundsTest, ASearchOfTenThousandEntriesListsEachOnceInOrder) {
  constexpr int kEntries = 10000;
  fs::create_directory(drive_.root() / "BIG");
  for (int i = 0; i < kEntries; ++i) write_file(drive_.root() / "BIG" / (std::to_string(100000 + i) + ".DAT"), "");
  dos(registers(0x1A00, 0, 0, 0x8000));
  std::vector<std::string> names;
  for (CpuState cpu = dos(registers(0x4E00, 0, 0, put(0, "BIG\\*.DAT"))); !(cpu.flags & kCarry);
       cpu = dos(registers(0x4F00)))
    names.push_back(found(cpu));
  ASSERT_EQ(names.size(), std::size_t{kEntries});
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(names[static_cast<std::size_t>(i)], std::to_string(100000 + i) + ".DAT");
}

// Each new name is looked up in its folder's index, not in a listing, and the
// index keeps up with what the host does meanwhile: a name it makes in another
// case is the file a create then finds.
TEST_F(DosBoundsTest, TenThousandCreatesInOneFolderEachMakeTheirFileAndSeeWhatTheHostMakes) {
  constexpr int kEntries = 10000;
  ASSERT_EQ(answer(dos(registers(0x3900, 0, 0, put(0, "BIG")))), "ok");
  int made = 0;
  for (int i = 0; i < kEntries; ++i) {
    const CpuState created = dos(registers(0x3C00, 0, 0, put(0, "BIG\\" + std::to_string(100000 + i) + ".DAT")));
    if (answer(created) != "ok" || answer(dos(registers(0x3E00, created.ax))) != "ok") break;
    ++made;
  }
  EXPECT_EQ(made, kEntries);
  EXPECT_EQ(std::distance(fs::directory_iterator(drive_.root() / "BIG"), fs::directory_iterator()), kEntries);
  write_file(drive_.root() / "BIG" / "late.dat", "the host's");
  EXPECT_EQ(answer(dos(registers(0x5B00, 0, 0, put(0, "BIG\\LATE.DAT")))), "error 80");
  const CpuState created = dos(registers(0x3C00, 0, 0, put(0, "BIG\\LATE.DAT")));
  ASSERT_EQ(answer(created), "ok");
  dos(registers(0x3E00, created.ax));
  EXPECT_EQ(file_text(drive_.root() / "BIG" / "late.dat"), "") << "the host's file, cut";
  EXPECT_FALSE(fs::exists(drive_.root() / "BIG" / "LATE.DAT"));
  fs::remove(drive_.root() / "BIG" / "late.dat");
  EXPECT_EQ(answer(dos(registers(0x4300, 0, 0, put(0, "BIG\\LATE.DAT")))), "error 2");
}

// Each search's state is in its DTA: two of them go on side by side, and one whose
// slot a newer search took says there is nothing more.
TEST_F(DosBoundsTest, SearchesKeepTheirPlaceSideBySide) {
  const auto find_in = [this](std::uint16_t dta, std::uint16_t function, std::string_view name = "") {
    dos(registers(0x1A00, 0, 0, dta));
    const CpuState cpu = dos(registers(function, 0, 0x10, name.empty() ? 0 : put(0, name)));
    if (cpu.flags & kCarry) return "error " + std::to_string(cpu.ax);
    return std::string(reinterpret_cast<const char*>(memory().at(kDataLinear + dta + 30)));
  };
  EXPECT_EQ(find_in(0x8000, 0x4E00, "*.*"), "HELLO.TXT");
  EXPECT_EQ(find_in(0x8100, 0x4E00, "SUB\\*.*"), ".");
  EXPECT_EQ(find_in(0x8000, 0x4F00), "SUB");
  EXPECT_EQ(find_in(0x8100, 0x4F00), "..");
  EXPECT_EQ(find_in(0x8000, 0x4F00), "error 18");
  EXPECT_EQ(find_in(0x8100, 0x4F00), "error 18");
  EXPECT_EQ(find_in(0x8200, 0x4E00, "*.*"), "HELLO.TXT");
  for (int search = 0; search < 64; ++search) find_in(0x8300, 0x4E00, "*.*");
  EXPECT_EQ(find_in(0x8200, 0x4F00), "error 18") << "64 newer searches took its place";
}

}  // namespace
}  // namespace qx9
