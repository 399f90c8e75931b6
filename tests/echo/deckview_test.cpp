/*
 * Runs deckview in the simulated controller and checks its console, the WML decks it answers with
 * and the CGI record it leaves behind. One table of cases feeds both deck tests: a helper serves
 * the cases from inside the program's run, checks the record around each call and hands back the
 * answers. One test compares those answers with the expected text, the other writes them to a
 * temporary directory and puts them through xmllint and xml2wbxml. That last test needs both tools
 * on PATH and fails without them.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cgi/CGI.h"
#include "tests/support/simulated_controller.h"

// POSIX leaves this declaration to the program; run_tool hands it on so that the tools see the
// test's own environment.
extern char** environ;

// Declared outside qx9, since inside it the name would mean another function and the link would
// fail.
int deckview_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

const std::string kHead =
    "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAP//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\"><wml><head><meta name=\"keywords\" content=\"wap, chip, korrin, "
    "qx9, web\" /><meta name=\"description\" content=\"Korrin - WAP\" /><meta name=\"author\" content=\"ZR\" "
    "/></head><card id=\"WAP\" title=\"QX9 - WapSite\"><p align=\"center\">This is the Korrin WAP "
    "Example<br/><br/>";
const std::string kTail = "</p></card></wml>";

// A longer text than the 68 characters a line keeps for it.
char LongUrl[] =
    "/wapcgi/0123456789012345678901234567890123456789012345678901234567890123456789";

struct DeckCase {
  const char* name;
  std::string host;
  std::int16_t method;  // as the record carries it
  // Put in the record before the program sees it, so a deck that ends as CGI_DATA_WML shows that
  // the program set the type itself.
  std::int16_t preset_data_type;
  // Only the record's path is swapped for LongUrl; the request itself still goes to /wapcgi.
  bool long_url;
  std::string lines;  // between head and tail
};

// Must stay above kDecks, whose entries copy it: globals of one file are initialized in the order
// they are written.
const std::string k68(68, 'h');

const DeckCase kDecks[] = {
    {"GET", "127.0.0.1:8080", CGI_METHOD_GET, CGI_DATA_HTML, false,
     "Meth: 01<br/>Url : /wapcgi<br/>Host: 127.0.0.1:8080<br/>"},
    {"method 3 shows as 03, data type set from another value", "qx9", CGI_METHOD_POST, 5, false,
     "Meth: 03<br/>Url : /wapcgi<br/>Host: qx9<br/>"},
    {"empty host", "", CGI_METHOD_GET, CGI_DATA_HTML, false, "Meth: 01<br/>Url : /wapcgi<br/>Host: <br/>"},
    {"a host of 68 characters fits", k68, CGI_METHOD_GET, CGI_DATA_HTML, false,
     "Meth: 01<br/>Url : /wapcgi<br/>Host: " + k68 + "<br/>"},
    {"a longer host and URL are cut to 68, the line stays whole", k68 + "tail", CGI_METHOD_GET, CGI_DATA_HTML, true,
     "Meth: 01<br/>Url : " + std::string(LongUrl).substr(0, 68) + "<br/>Host: " + k68 + "<br/>"},
};

class DeckviewTest : public testing::SimulatedController {
 protected:
  // The decks of kDecks, as served during the program's first pass.
  std::vector<testing::Answer> serve_decks() {
    std::vector<testing::Answer> answers;
    // The callback only runs once start() below has the program going, and it holds references to
    // locals, so the join must come before the return. If it never ran, answers would stay empty,
    // which the callers' size check catches.
    clock().at("deckview", 1, [&](ProgramTask&) {
      for (const DeckCase& c : kDecks) {
        SCOPED_TRACE(c.name);
        rpCgi before{}, after{};
        const testing::Probe probe{[&](rpCgi& sent) {
                                        sent.fHttpRequest = c.method;
                                        sent.fDataType = c.preset_data_type;
                                        if (c.long_url) sent.fPathPtr = MK_FP(LongUrl);
                                        // Copied after the case's changes, so that the comparison
                                        // below sees only what happened to the record from here
                                        // on.
                                        before = sent;
                                      },
                                      &after};
        testing::Request request = get("/wapcgi");
        request.host = c.host;
        answers.push_back(serve(request, &probe));
        EXPECT_EQ(int{after.fHttpResponse}, CGI_RESPONSE_PAGE);
        EXPECT_EQ(int{after.fDataType}, CGI_DATA_WML);
        EXPECT_EQ(int{after.fResponseBufferLength}, static_cast<std::int32_t>(answers.back().body.size()));
        // The four fields the program may set are carried over into the copy; any byte that still
        // differs is a field it should have left alone.
        before.fHttpResponse = after.fHttpResponse;
        before.fDataType = after.fDataType;
        before.fResponseBufferPtr = after.fResponseBufferPtr;
        before.fResponseBufferLength = after.fResponseBufferLength;
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "no other field is touched";
      }
    });
    EXPECT_EQ(start("deckview", deckview_main).join(), 0);
    return answers;
  }
};

TEST_F(DeckviewTest, ConsoleOfAWholeRun) {
  EXPECT_EQ(run_to_end("deckview", deckview_main),
            (testing::WholeRun{0, 120, "\r\nStarting WAP - CGI Example\r\n\r\nExit program\r\n", {}}));
}

TEST_F(DeckviewTest, DecksShowMethodUrlAndHost) {
  const std::vector<testing::Answer> answers = serve_decks();
  // Fatal, because the loop pairs answers and cases by index.
  ASSERT_EQ(answers.size(), std::size(kDecks));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(kDecks[i].name);
    EXPECT_EQ(answers[i].status, 200);
    EXPECT_EQ(answers[i].content_type, "text/vnd.wap.wml");
    EXPECT_EQ(visible(answers[i].body), visible(kHead + kDecks[i].lines + kTail));
  }
}

// ---- the deck through the tools a WAP gateway compiles it with ----------------------

std::string find_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty PATH entry means the current directory: ":/usr/bin" looks in "." first, then in
    // /usr/bin.
    const std::filesystem::path candidate = std::filesystem::path(directory.empty() ? "." : directory) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

struct ToolRun {
  int exit_value = -1;
  std::string output;  // stdout and stderr
};

// Takes a full path, as posix_spawn does not search PATH. The exit value stays -1 when the tool
// cannot be started or is ended by a signal.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output_file) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of words, which must not change or grow until the spawn
  // is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so that stderr joins stdout in the output file; the two then share one
  // offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  ToolRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_value = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid, when the tool has written all it will.
  std::ifstream said(output_file, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(said), {});
  return run;
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "deckview-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the writable string. On failure path_ stays empty,
    // which the test checks and the destructor respects.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the test program.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST_F(DeckviewTest, DecksAreWellFormedAndCompileToWbxml) {
  const std::string xmllint = find_on_path("xmllint");
  const std::string xml2wbxml = find_on_path("xml2wbxml");
  ASSERT_FALSE(xmllint.empty()) << "xmllint is not on PATH (Debian package libxml2-utils)";
  ASSERT_FALSE(xml2wbxml.empty()) << "xml2wbxml is not on PATH (Debian package libwbxml2-utils)";
  const TemporaryDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const std::vector<testing::Answer> answers = serve_decks();
  ASSERT_EQ(answers.size(), std::size(kDecks));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(kDecks[i].name);
    const std::filesystem::path deck = directory.path() / "deck.wml";
    const std::filesystem::path wbxml = directory.path() / "deck.wbxml";
    std::ofstream(deck, std::ios::binary) << answers[i].body;

    // With --noout a well-formed deck prints nothing, so the output must be empty too: a warning
    // can come with exit value 0. --nonet keeps xmllint from fetching the DTD named in the deck's
    // head.
    const ToolRun lint = run_tool(xmllint, {"--noout", "--nonet", deck.string()}, directory.path() / "xmllint.txt");
    EXPECT_EQ(lint.exit_value, 0) << lint.output;
    EXPECT_EQ(lint.output, "");

    // All decks share one file name; without this, the previous deck's result could pass for this
    // one's. Removing a file that is not there yet is no error.
    std::filesystem::remove(wbxml);
    const ToolRun compile =
        run_tool(xml2wbxml, {"-o", wbxml.string(), deck.string()}, directory.path() / "xml2wbxml.txt");
    EXPECT_EQ(compile.exit_value, 0) << compile.output;
    // Existence is tested first because file_size throws for a missing file.
    EXPECT_TRUE(std::filesystem::exists(wbxml) && std::filesystem::file_size(wbxml) > 0) << compile.output;
  }
}

}  // namespace
}  // namespace qx9
