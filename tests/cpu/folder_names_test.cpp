// The index of a folder's names gives what a listing of the folder gives, whatever
// the host changes in it after the index was made: each look-up is checked against
// find_ignoring_case, which lists the folder every time.
#include "qx9/dos/folder_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

// A folder removed or renamed and another made in its place, perhaps on the same
// inode: each is itself, under whichever name it has now.
TEST_F(FolderNamesTest, AFolderMadeAfreshInPlaceOfAnotherIsItself) {
  const fs::path main = folder_ / "MAIN", renamed = folder_ / "RENAMED";
  const std::vector<std::string> asked = {"FIRST.TXT", "SECOND.TXT", "THIRD.TXT"};
  for (const char* name : {"first.txt", "second.txt"}) {
    SCOPED_TRACE(name);
    fs::create_directory(main);
    make_file(main / name);
    expect_as_listed(main, asked);
    fs::remove_all(main);
  }
  fs::create_directory(main);
  make_file(main / "first.txt");
  expect_as_listed(main, asked);
  fs::rename(main, renamed);
  fs::create_directory(main);
  make_file(main / "second.txt");
  make_file(renamed / "third.txt");
  expect_as_listed(main, asked);
  expect_as_listed(renamed, asked);
}

// The inotify watches this process holds, over all its instances.
int watches_held() {
  int watches = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) watches += line.starts_with("inotify wd:");
  }
  return watches;
}

// Where the kernel gives no instance or no watch, each look-up lists the folder,
// and asks again at the next, so the index is used once the kernel lets it. Run
// in a user namespace of its own, whose bounds bind no other process.
TEST_F(FolderNamesTest, WithoutNoticesEachLookUpListsTheFolderUntilTheKernelGivesThem) {
  const fs::path main = folder_ / "MAIN";
  fs::create_directory(main);
  make_file(main / "Hello.txt");
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const uid_t user = ::geteuid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(said[0]);
    const auto bound = [](const char* name, int value) {
      std::ofstream(std::string("/proc/sys/user/") + name) << value;
    };
    if (::unshare(CLONE_NEWUSER) != 0 || !(std::ofstream("/proc/self/uid_map") << "0 " << user << " 1").flush())
      ::_exit(77);
    std::ostringstream out;
    FolderNames names;
    const Descriptor directory(::open(main.c_str(), O_RDONLY | O_DIRECTORY));
    // The host makes `made` just before; both names asked in upper case.
    const auto look = [&](const char* when, const std::string& made, const std::string& asked) {
      make_file(main / made);
      out << when << ": " << names.find(directory.get(), "HELLO.TXT") << " " << names.find(directory.get(), asked)
          << ", " << watches_held() << " watches\n";
    };
    bound("max_inotify_instances", 0);
    look("no instance", "late1.txt", "LATE1.TXT");
    bound("max_inotify_instances", 1);
    bound("max_inotify_watches", 0);
    look("no watch", "late2.txt", "LATE2.TXT");
    bound("max_inotify_watches", 1);
    look("a watch", "late3.txt", "LATE3.TXT");
    const std::string text = out.str();
    ::_exit(::write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(said[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(said[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace of its own to bound";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text,
            "no instance: Hello.txt late1.txt, 0 watches\n"
            "no watch: Hello.txt late2.txt, 0 watches\n"
            "a watch: Hello.txt late3.txt, 1 watches\n");
}

}  // namespace
}  // namespace qx9
