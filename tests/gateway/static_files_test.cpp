/*
 * Builds a real directory tree for each test and checks which paths StaticFiles serves from it and
 * which it declines. The fixture turns a declined request into an empty optional, so tables can
 * list served and declined paths alike. Most tests call StaticFiles directly with the path as it
 * stands. One lets a second thread swap links in while files are read, and the last goes through
 * an HttpServer, where escapes are decoded first.
 */
#include "qx9/gateway/static_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qx9/http/http_server.h"
#include "tests/http/loopback_client.h"

namespace fs = std::filesystem;

namespace qx9::testing {
namespace {

using ::testing::HasSubstr;

// The length is given because the text holds a zero byte: six letters and three more bytes make 9.
// Without it the string would end after "GIF89a", and the tests would not notice content cut at a
// zero.
const std::string kGif("GIF89a\0\x01\xff", 9);

// A drive of its own per test, with files inside the web root, beside it on the
// drive, and outside the drive, and links between them.
class StaticFilesTest : public ::testing::Test {
 protected:
  // Process id and test name together keep tests that run at the same time out of each other's
  // directories.
  StaticFilesTest()
      : base_(fs::path(::testing::TempDir()) /
              ("qx9_static_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        drive_(base_ / "drive"),
        web_(drive_ / "web") {
    // Clears what an earlier run under the same name may have left behind.
    fs::remove_all(base_);
    write(web_ / "INDEX.HTM", "<HTML>main</HTML>");
    write(web_ / "halden.gif", kGif);
    write(web_ / "deck.wml", "<wml/>");
    write(web_ / "data.bin", "bytes");
    write(web_ / "Sub" / "Page.Htm", "sub page");
    // These two names differ only in case, so the temporary directory has to lie on a file system
    // that tells them apart.
    write(web_ / "Dup.txt", "upper");
    write(web_ / "dup.txt", "lower");
    write(drive_ / "private.txt", "private");
    // The name begins with that of the web root, which would fool a check that only compares the
    // start of the path.
    write(drive_ / "web2" / "x.txt", "sibling");
    write(base_ / "outside" / "secret.txt", "secret");
    // A relative target counts from the directory of the link: "../../outside" in web_ and
    // "../outside" in drive_ both lead to base_ / "outside".
    fs::create_symlink("Sub/Page.Htm", web_ / "inside.htm");
    fs::create_symlink("../../outside/secret.txt", web_ / "escape.txt");
    fs::create_symlink("../../outside", web_ / "escape_dir");
    fs::create_symlink("../private.txt", web_ / "up.txt");
    fs::create_symlink("missing.htm", web_ / "dangling.htm");
    fs::create_symlink("../outside", drive_ / "linked_root");
    // Opening a pipe for reading normally blocks until someone writes, so code that opened it like
    // a file could hang here.
    if (::mkfifo((web_ / "fifo.htm").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  ~StaticFilesTest() override { fs::remove_all(base_); }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written out and closed when this statement ends
    // and can be read at once. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
  }

  std::optional<HttpResponse> serve(std::string_view path, std::string_view root = "web",
                                    std::string_view main_page = "index.htm") const {
    HttpResponse response;
    // false means that StaticFiles declined and the caller has to answer. It is kept apart from a
    // response with an error status such as 403.
    if (!StaticFiles(drive_).serve(path, root, main_page, response)) return std::nullopt;
    return response;
  }

  // The order matters: members are initialized as declared, and drive_ is built from base_, web_
  // from drive_.
  const fs::path base_;
  const fs::path drive_;
  const fs::path web_;
};

std::string body_of(const std::optional<HttpResponse>& response) {
  // The marker differs from an empty body, so a declined path cannot pass for an empty file.
  return response ? std::string(response->body) : "(nothing)";
}

TEST_F(StaticFilesTest, FindsNamesInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/INDEX.HTM", "<HTML>main</HTML>"}, {"/index.htm", "<HTML>main</HTML>"},
      {"/Index.Htm", "<HTML>main</HTML>"}, {"/HALDEN.GIF", kGif},
      {"/sub/page.htm", "sub page"},       {"/SUB/PAGE.HTM", "sub page"},
      {"/Sub/Page.Htm", "sub page"},       {"/sub\\page.htm", "sub page"},
  };
  for (const auto& [path, body] : cases) {
    EXPECT_EQ(body_of(serve(path)), body) << path;
  }
}

TEST_F(StaticFilesTest, PrefersTheExactNameThenTheFirstInOrder) {
  EXPECT_EQ(body_of(serve("/dup.txt")), "lower");
  EXPECT_EQ(body_of(serve("/Dup.txt")), "upper");
  // Neither file has this exact name, so the first in order wins: "Dup.txt" comes before "dup.txt"
  // because capital letters sort before small ones.
  EXPECT_EQ(body_of(serve("/DUP.TXT")), "upper");
}

TEST_F(StaticFilesTest, ServesTheMainPageForTheRootOnly) {
  // The main page's name follows the rules of a requested path: any case and either slash will do,
  // but neither ".." nor a link is accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.htm", "<HTML>main</HTML>"}, {"INDEX.HTM", "<HTML>main</HTML>"},
      {"sub\\page.htm", "sub page"},      {"deck.wml", "<wml/>"},
      {"missing.htm", "(nothing)"},       {"", "(nothing)"},
      {"../private.txt", "(nothing)"},    {"escape.txt", "(nothing)"},
  };
  for (const auto& [main_page, body] : cases) {
    EXPECT_EQ(body_of(serve("/", "web", main_page)), body) << main_page;
  }
  // A directory below the root gets no main page, with or without the slash at the end.
  EXPECT_FALSE(serve("/sub/"));
  EXPECT_FALSE(serve("/sub"));
}

TEST_F(StaticFilesTest, TakesTheRootDirectoryFromTheDrive) {
  struct Case {
    std::string root;
    std::string path;
    std::string body;
  };
  // Slashes around the root's name are ignored, and an empty root or a lone backslash means the
  // drive itself. ".." is refused even where the path would lead back onto the drive, and so is a
  // root that is a link.
  const std::vector<Case> cases = {
      {"web", "/index.htm", "<HTML>main</HTML>"},    {"\\web", "/index.htm", "<HTML>main</HTML>"},
      {"/web/", "/index.htm", "<HTML>main</HTML>"},  {"WEB", "/index.htm", "<HTML>main</HTML>"},
      {"web\\sub", "/page.htm", "sub page"},         {"", "/private.txt", "private"},
      {"\\", "/web/index.htm", "<HTML>main</HTML>"}, {"web2", "/x.txt", "sibling"},
      {"web", "/private.txt", "(nothing)"},          {"..", "/drive/private.txt", "(nothing)"},
      {"../outside", "/secret.txt", "(nothing)"},    {"linked_root", "/secret.txt", "(nothing)"},
      {"missing", "/index.htm", "(nothing)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_of(serve(c.path, c.root)), c.body) << c.root << " " << c.path;
  }
}

TEST_F(StaticFilesTest, ReachesNothingOutsideTheWebRoot) {
  // Paths are refused by their form, not only by where they end: "/./INDEX.HTM" would stay inside.
  // "%2e%2e" is an ordinary name here, since nothing decodes it. The length 15 keeps the zero byte
  // and the ".gif" behind it in the string. "index.htm" lacks the leading slash.
  const std::vector<std::string> paths = {
      "/../private.txt",
      "/sub/../../private.txt",
      "/sub/../page.htm",
      "/./INDEX.HTM",
      "/..",
      "/../web2/x.txt",
      "/..\\private.txt",
      "/sub\\..\\..\\private.txt",
      "/%2e%2e/private.txt",
      "//etc/passwd",
      "/" + (base_ / "outside" / "secret.txt").string(),
      (base_ / "outside" / "secret.txt").string(),
      "/escape.txt",
      "/ESCAPE.TXT",
      "/escape_dir/secret.txt",
      "/up.txt",
      std::string("/INDEX.HTM\0.gif", 15),
      "/INDEX.HTM:stream",
      "index.htm",
      "",
  };
  for (const std::string& path : paths) {
    EXPECT_FALSE(serve(path)) << path;
  }
}

// No link is followed, not even one that stays inside: what is opened is then
// always what was looked at.
TEST_F(StaticFilesTest, FollowsNoLinkNotEvenOneThatStaysInside) {
  fs::create_directory_symlink("Sub", web_ / "linked_sub");
  for (const std::string path : {"/inside.htm", "/linked_sub/page.htm"}) {
    EXPECT_FALSE(serve(path)) << path;
  }
  // The same file is served under its real path, so it was the link that stopped the requests
  // above.
  EXPECT_EQ(body_of(serve("/sub/page.htm")), "sub page");
}

// Someone who can write the drive swaps a file and a directory for links out of
// the root, as fast as they can, while the server reads them.
TEST_F(StaticFilesTest, ALinkSwappedInNeverLeadsOutside) {
  write(web_ / "swap.txt", "inside");
  write(web_ / "swapdir" / "x.txt", "inside");
  write(base_ / "outside" / "x.txt", "secret");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Even rounds prepare links that lead outside, odd rounds real files. Both are built under a
    // .tmp name and then renamed, so the reader does not see them half made.
    for (int i = 0; !done; ++i) {
      std::error_code ignored;
      if (i % 2 == 0) {
        fs::create_symlink(base_ / "outside" / "secret.txt", web_ / "swap.tmp", ignored);
        fs::create_directory_symlink(base_ / "outside", web_ / "swapdir.tmp", ignored);
      } else {
        write(web_ / "swap.tmp", "inside");
        write(web_ / "swapdir.tmp" / "x.txt", "inside");
      }
      fs::rename(web_ / "swap.tmp", web_ / "swap.txt", ignored);
      // Rename replaces the file swap.txt in one step but cannot put a directory over one that is
      // not empty. The old directory is moved aside first, which leaves a moment without any
      // swapdir.
      fs::remove_all(web_ / "swapdir.old", ignored);
      fs::rename(web_ / "swapdir", web_ / "swapdir.old", ignored);
      fs::rename(web_ / "swapdir.tmp", web_ / "swapdir", ignored);
    }
  });
  const StaticFiles files(drive_);
  int inside = 0;
  for (int i = 0; i < 4000; ++i) {
    for (const char* path : {"/swap.txt", "/swapdir/x.txt"}) {
      HttpResponse response;
      // Declining is a correct answer while a link is in place or the name is missing for a
      // moment. Only what is served counts, and that must not be "secret".
      if (!files.serve(path, "web", "index.htm", response)) continue;
      ASSERT_EQ(response.body, "inside") << path << " after " << i;
      ++inside;
    }
  }
  done = true;
  swapper.join();
  // If nothing had been served, the loop would have passed without comparing a single body.
  EXPECT_GT(inside, 0) << "the race was never run";
}

TEST_F(StaticFilesTest, ServesOnlyRegularFiles) {
  // A slash or a further name after INDEX.HTM treats the file as a directory, so both are declined
  // although the file exists.
  for (const std::string path :
       {"/sub", "/sub/", "/INDEX.HTM/", "/INDEX.HTM/x", "/fifo.htm", "/dangling.htm", "/nothing.htm"}) {
    EXPECT_FALSE(serve(path)) << path;
  }
}

// Root reads every file: this thread lays down, for as long as it lives, the two
// capabilities that let it, so a file without read permission is unreadable here.
class WithoutReadingEverything {
 public:
  WithoutReadingEverything() {
    // This version of the interface spreads the capability bits over two structs, hence the arrays
    // of two. The process id in the header stays 0, which means the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both bits lie in the first struct. Only the effective set is lowered: the permitted set
    // keeps them, which is what allows the destructor to raise them again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutReadingEverything() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

TEST_F(StaticFilesTest, AnUnreadableFileIs403WithoutSayingWhereItLies) {
  write(web_ / "locked.htm", "locked");
  fs::permissions(web_ / "locked.htm", fs::perms::none);
  // Comes after the file has been prepared and lasts until the end of the test, so the fixture
  // removes its files with the old rights back.
  const WithoutReadingEverything lowered;
  const auto response = serve("/locked.htm");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(response->content_type, "text/plain");
  EXPECT_EQ(response->body, "403 Forbidden\n");
}

TEST_F(StaticFilesTest, BoundsTheFileSize) {
  // The limit itself is still allowed: a file of exactly kMaxStaticFileBytes is served whole, and
  // one byte more is declined.
  write(web_ / "full.bin", std::string(kMaxStaticFileBytes, 'f'));
  write(web_ / "over.bin", std::string(kMaxStaticFileBytes + 1, 'o'));
  const auto full = serve("/full.bin");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body.size(), kMaxStaticFileBytes);
  EXPECT_FALSE(serve("/over.bin"));
}

TEST_F(StaticFilesTest, AnswersWithTheFilesContentType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/INDEX.HTM", "text/html"},
      {"/halden.gif", "image/gif"},
      {"/deck.wml", "text/vnd.wap.wml"},
      {"/dup.txt", "text/plain"},
      {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    const auto response = serve(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_type, type) << path;
  }
}

TEST_F(StaticFilesTest, RefusesADriveThatIsNoDirectory) {
  // One path does not exist and the other is a regular file. The constructor has to throw for both
  // and name the path in its message.
  for (const fs::path& drive : {base_ / "no_such_drive", drive_ / "private.txt"}) {
    try {
      StaticFiles files(drive);
      ADD_FAILURE() << drive;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(drive.string()));
    }
  }
}

// The library decodes escapes before the path reaches the files.
TEST_F(StaticFilesTest, ReachesNothingOutsideThroughTheServer) {
  // Declared before the server because the handler holds a reference to it, so it is destroyed
  // after the server.
  const StaticFiles files(drive_);
  HttpServerOptions options;
  // Port 0 lets the system pick a free one, which server.port() then tells.
  options.port = 0;
  Diagnostics diagnostics;
  HttpServer server(
      options,
      [&files](const HttpRequest& request, HttpResponse& response) {
        // The body "none" shows that a 404 came from this handler, so the path did reach
        // StaticFiles.
        if (!files.serve(request.path, "web", "index.htm", response)) response = HttpResponse(404, "text/plain", "none");
      },
      diagnostics);
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // "%75" is the letter u, so "/s%75b/page.htm" is served as /sub/page.htm. In the "%2f" row,
  // substr(1) drops the slash that the escape replaces, which leaves an absolute path after the
  // first slash.
  const std::vector<Case> cases = {
      {"/", 200, "<HTML>main</HTML>"},
      {"/Index.Htm?x=1", 200, "<HTML>main</HTML>"},
      {"/halden.gif", 200, kGif},
      {"/s%75b/page.htm", 200, "sub page"},
      {"/../private.txt", 404, "none"},
      {"/%2e%2e/private.txt", 404, "none"},
      {"/%2E%2E%2Fprivate.txt", 404, "none"},
      {"/sub/%2e%2e/%2e%2e/private.txt", 404, "none"},
      {"/%2f" + (base_ / "outside" / "secret.txt").string().substr(1), 404, "none"},
      {"/escape.txt", 404, "none"},
  };
  for (const Case& c : cases) {
    const RawResponse response = send_once(server.port(), "GET " + c.target + " HTTP/1.1\r\nHost: c\r\n\r\n");
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

}  // namespace
}  // namespace qx9::testing
