// The index of a folder's names gives what a listing of the folder gives, whatever
// the host changes in it after the index was made: each look-up is checked against
// find_ignoring_case, which lists the folder every time.
#include "qx9/dos/folder_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace qx9 {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

class FolderNamesTest : public ::testing::Test {
 protected:
  FolderNamesTest() : folder_("qx9-folder-names") {}

  Descriptor open(const fs::path& path) const { return Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY)); }

  // Every name in `asked` found by the index as by a listing.
  void expect_as_listed(const fs::path& path, const std::vector<std::string>& asked) {
    const Descriptor directory = open(path);
    ASSERT_TRUE(directory.valid()) << path;
    for (const std::string& name : asked)
      EXPECT_EQ(names_.find(directory.get(), name), find_ignoring_case(directory.get(), name)) << name << " in " << path;
  }

  testing::ScratchFolder folder_;
  FolderNames names_;
};

TEST_F(FolderNamesTest, EachLookUpFindsWhatAListingFindsAfterEveryChangeOnTheHost) {
  const fs::path main = folder_ / "MAIN", other = folder_ / "OTHER";
  fs::create_directory(main);
  fs::create_directory(other);
  make_file(main / "Hello.txt");
  const std::vector<std::string> asked = {"HELLO.TXT", "README.TXT", "NOTES.TXT", "SUB", "DATA", "LINK.TXT",
                                          "MOVED.TXT", "hello.txt", "B.TXT"};
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"a file in lower case", [&] { make_file(main / "readme.txt"); }},
      {"the same name in a case that sorts first", [&] { make_file(main / "ReadMe.txt"); }},
      {"that one removed", [&] { fs::remove(main / "ReadMe.txt"); }},
      {"a rename in the folder", [&] { fs::rename(main / "readme.txt", main / "notes.TXT"); }},
      {"a folder made", [&] { fs::create_directory(main / "sub"); }},
      {"two names swapped",
       [&] { ASSERT_EQ(::renameat2(AT_FDCWD, (main / "notes.TXT").c_str(), AT_FDCWD, (main / "sub").c_str(),
                                   RENAME_EXCHANGE), 0); }},
      {"a rename out of the folder", [&] { fs::rename(main / "sub", other / "moved.txt"); }},
      {"a rename into it", [&] { fs::rename(other / "moved.txt", main / "Moved.Txt"); }},
      {"a rename over a name there", [&] { make_file(other / "x"); fs::rename(other / "x", main / "Moved.Txt"); }},
      {"a link", [&] { fs::create_symlink("/", main / "link.TXT"); }},
      {"a hard link", [&] { fs::create_hard_link(main / "Hello.txt", main / "b.txt"); }},
      {"a folder made and removed", [&] { fs::create_directory(main / "data"); fs::remove(main / "data"); }},
      {"the first name removed", [&] { fs::remove(main / "Hello.txt"); }},
  };
  expect_as_listed(main, asked);
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    expect_as_listed(main, asked);
    expect_as_listed(other, asked);
  }
}

// More changes than the kernel queues between two look-ups: the folder is listed
// afresh.
TEST_F(FolderNamesTest, ChangesPastWhatTheKernelQueuesStillLeaveTheRightAnswer) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  int queued = 0;
  limit >> queued;
  if (queued <= 0 || queued > 100'000) GTEST_SKIP() << "no inotify queue bound to pass";
  const fs::path main = folder_ / "MAIN";
  fs::create_directory(main);
  expect_as_listed(main, {"LATE.TXT"});
  for (int i = 0; i <= queued / 2; ++i) {
    make_file(main / "churn");
    fs::remove(main / "churn");
  }
  make_file(main / "late.txt");
  expect_as_listed(main, {"LATE.TXT", "CHURN"});
}

// Past kMaxFolders, the folder asked about longest ago is forgotten and listed
// afresh when asked about again.
TEST_F(FolderNamesTest, MoreFoldersThanItKeepsAreEachRightWhenAskedAgain) {
  const int count = static_cast<int>(FolderNames::kMaxFolders) + 2;
  const auto folder = [this](int i) { return folder_ / ("F" + std::to_string(i)); };
  for (int i = 0; i < count; ++i) {
    fs::create_directory(folder(i));
    make_file(folder(i) / "one.txt");
    expect_as_listed(folder(i), {"ONE.TXT", "TWO.TXT"});
  }
  for (int i = 0; i < count; ++i) {
    make_file(folder(i) / "two.txt");
    fs::remove(folder(i) / "one.txt");
  }
  for (int i = 0; i < count; ++i) expect_as_listed(folder(i), {"ONE.TXT", "TWO.TXT"});
}

// A folder removed and another made in its place, perhaps on the same inode.
TEST_F(FolderNamesTest, AFolderMadeAfreshInPlaceOfAnotherIsItself) {
  const fs::path main = folder_ / "MAIN";
  for (const char* name : {"first.txt", "second.txt"}) {
    SCOPED_TRACE(name);
    fs::create_directory(main);
    make_file(main / name);
    expect_as_listed(main, {"FIRST.TXT", "SECOND.TXT"});
    fs::remove_all(main);
  }
}

}  // namespace
}  // namespace qx9
