/*
 * Checks formpair's two CGI functions, a form page answered to GET and a page listing the first
 * two posted items, and how the program installs and removes them. Requests are sent from clock
 * callbacks while the program runs, and a probe plants marker values in the record that
 * expect_page later looks for. Heap counters show that the blocks taken for a post are released
 * again, also when an allocation fails. The parameterised test makes one install or removal fail
 * per case and checks that no entry of formpair remains.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cgi/CGI.h"
#include "cgi/CGIAPI.h"
#include "tests/forms/formpair_pages.h"
#include "tests/support/simulated_controller.h"

int formpair_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

using namespace testing::formpair_pages;

class FormpairTest : public testing::SimulatedController {
 protected:
  // A post to processform_2; the record as the function left it goes to `record`.
  testing::Answer process(const std::string& body, rpCgi* record) {
    // Runs before the CGI function. The data type must be overwritten by it, while the two marker
    // values must survive the call.
    const testing::Probe probe{[](rpCgi& sent) {
                                    sent.fDataType = CGI_DATA_WML;
                                    sent.fResponseState = 0x1234;
                                    sent.fObjectDate = 0xCAFEF00D;
                                  },
                                  record};
    return serve(post("/processform_2", body), &probe);
  }
  void expect_page(const testing::Answer& answer, const rpCgi& record, const std::string& page) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/html");
    EXPECT_EQ(visible(answer.body), visible(page));
    EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_PAGE);
    // Compared with the expected page rather than the received body, so a wrong length is reported
    // for itself even if the body happens to look right.
    EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, static_cast<std::int32_t>(page.size()));
    EXPECT_EQ(std::int16_t{record.fResponseState}, 0x1234) << "left as the server set it";
    EXPECT_EQ(std::uint32_t{record.fObjectDate}, 0xCAFEF00Du) << "left as the server set it";
  }
};

TEST_F(FormpairTest, ConsoleOfAWholeRun) {
  EXPECT_EQ(run_to_end("formpair", formpair_main),
            (testing::WholeRun{0, 300,
                               kStartLine + "\r\nsubmitexample_2 removed\r\n\r\nprocessform_2 removed\r\n"
                                            "\r\nExit program\r\n",
                               {}}));
}

TEST_F(FormpairTest, EveryGetOfTheSubmitPathAnswersTheFormPage) {
  clock().at("formpair", 1, [&](ProgramTask&) {
    for (const std::string query : {"", "a=1&b=2", "%41"}) {
      SCOPED_TRACE(query);
      rpCgi record{};
      const testing::Probe probe{[](rpCgi& sent) {
                                      sent.fDataType = CGI_DATA_WML;
                                      sent.fResponseState = 0x1234;
                                      sent.fObjectDate = 0xCAFEF00D;
                                    },
                                    &record};
      const testing::Answer answer = serve(get("/submitexample_2", query), &probe);
      expect_page(answer, record, kSubmitPage);
    }
    // Both paths are installed for a single method, so the same path with the other method must
    // find no function.
    EXPECT_FALSE(served(post("/submitexample_2", "a=1"))) << "GET only";
    EXPECT_FALSE(served(get("/processform_2", "a=1"))) << "POST only";
  });
  EXPECT_EQ(run("formpair", formpair_main), 0);
}

TEST_F(FormpairTest, ProcessPageShowsTheFirstTwoItems) {
  // The longest texts that fit blocks of 50 and 250 bytes with their closing NUL.
  const std::string name49(49, 'n'), value249(249, 'v');
  struct Case {
    const char* name;
    std::string body;
    std::string items;  // between head and tail
  };
  // In this order, so that each page shows that the buffer was rebuilt from its head.
  const Case cases[] = {
      {"the form's own post: Button is not read", "Testtext1=hello&Testtext2=world&Button=Submit",
       item1("Testtext1", "hello") + item2("Testtext2", "world")},
      {"one item", "Testtext1=abc", item1("Testtext1", "abc")},
      {"empty values", "Testtext1=&Testtext2=", item1("Testtext1", "") + item2("Testtext2", "")},
      {"one item with an empty value", "only=", item1("only", "")},
      {"an item without '='", "Confirm&x=1", item1("Confirm", "") + item2("x", "1")},
      {"decoded before it is shown", "Test+text%31=a+b%26c&%3Cx%3E=100%25",
       item1("Test text1", "a b&c") + item2("<x>", "100%")},
      {"markup is shown unchanged", "a=%3CB%3Ebold%3C%2FB%3E&b=<I>", item1("a", "<B>bold</B>") + item2("b", "<I>")},
      {"the longest name and value that fit", name49 + "=" + value249 + "&" + name49 + "=" + value249,
       item1(name49, value249) + item2(name49, value249)},
      {"longer ones are cut at their buffers", name49 + "xyz=" + value249 + "xyz&b=" + value249 + "w",
       item1(name49, value249) + item2("b", value249)},
      {"a trailing '&' starts no item", "a=1&", item1("a", "1")},
      {"no form data", "", ""},
  };
  clock().at("formpair", 1, [&](ProgramTask& task) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The allocation counter runs on over the whole program, so each case looks at the
      // difference. A post with data takes three blocks and an empty one takes none.
      const std::size_t taken = task.heap().allocations();
      rpCgi record{};
      const testing::Answer answer = process(c.body, &record);
      expect_page(answer, record, kHead + c.items + kTail);
      EXPECT_EQ(task.heap().allocations() - taken, c.body.empty() ? 0u : 3u) << "50, 250 and 8 bytes";
      EXPECT_EQ(task.heap().blocks_in_use(), 0u);
    }
  });
  EXPECT_EQ(run("formpair", formpair_main), 0);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(FormpairTest, ExhaustedHeapAnswersTheFailurePageAndKeepsNoBlock) {
  clock().at("formpair", 1, [&](ProgramTask& task) {
    for (unsigned nth = 1; nth <= 3; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
      const std::size_t taken = task.heap().allocations();
      // Makes the nth allocation counted from here fail. A failed request is not counted: with nth
      // = 2 the first block is granted and the second refused, so the counter rises by 1, and that
      // first block must be released again.
      task.heap().fail_allocation(nth);
      rpCgi record{};
      const testing::Answer answer = process("Testtext1=a&Testtext2=b", &record);
      expect_page(answer, record, kHead + kMemoryFailed + kTail);
      EXPECT_EQ(task.heap().allocations() - taken, nth - 1) << "no request after the failed one";
      EXPECT_EQ(task.heap().blocks_in_use(), 0u);
    }
    // An ordinary post after the three failures shows that the function recovers and that no
    // failure is still pending.
    rpCgi record{};
    expect_page(process("x=1", &record), record, kHead + item1("x", "1") + kTail);
  });
  EXPECT_EQ(run("formpair", formpair_main), 0);
  EXPECT_TRUE(diagnostics().empty()) << "no fault, no block left at the end";
}

// Holds one path, so that formpair's install of it fails.
void Squatter(rpCgiPtr request) { request->fHttpResponse = CGI_RESPONSE_NO_PAGE; }
CGI_Entry squatter_entry;
// Globals, because squatter_main and the callback that deletes a path receive no arguments from
// the test. They must be filled before the task starts, and a path has to be shorter than 32
// characters; the longest used here has 15.
std::int16_t SquattedMethod;
char SquattedPath[32];
char TakenAwayPath[32];
int squatter_main(int, char*[]) {
  squatter_entry = {MK_FP(SquattedPath), SquattedMethod, FP_CODE(Squatter)};
  CGI_Install(MK_FP(squatter_entry));
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  for (;;) int86(TASK_SERVICE_INT, &regs, &regs);
}

// One way for an install or a removal to go wrong. Each case sets either `squatted` or
// `taken_away` and leaves the other null.
struct FailureCase {
  const char* name;
  const char* squatted;  // path held by another program, or null
  std::int16_t squatted_method;
  const char* taken_away;  // path removed during the last pass, or null
  std::string console;     // after the start line
  std::uint32_t waits;
  std::string diagnostic;
};

// GoogleTest finds this overload through the namespace of FailureCase and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FormpairFailureTest : public FormpairTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // The squatter loops until it is told to stop. Doing so here also covers a test body that ended
  // early.
  void TearDown() override {
    if (squatter_ != nullptr) squatter_->request_stop();
  }
  ProgramTask* squatter_ = nullptr;
};

TEST_P(FormpairFailureTest, NoEntryOutlivesTheProgram) {
  const FailureCase& c = GetParam();
  if (c.squatted != nullptr) {
    std::strcpy(SquattedPath, c.squatted);
    SquattedMethod = c.squatted_method;
    squatter_ = &start("squatter", squatter_main);
    // The path must be taken before formpair starts, otherwise formpair might install it first.
    testing::await_that([&] { return controller().cgi().installed_count() != 0; }, "an entry is installed");
  }
  if (c.taken_away != nullptr) {
    std::strcpy(TakenAwayPath, c.taken_away);
    // Runs at the last wait, just before formpair removes its entries, so the program then finds
    // the path already gone.
    clock().at("formpair", 300, [](ProgramTask&) { CGI_Delete(MK_FP(TakenAwayPath)); });
  }
  auto& task = start("formpair", formpair_main);
  // formpair ends with 0 in these cases too, so a failure shows in the console, the waits and the
  // diagnostic and not in the exit value.
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(task.waits(), c.waits);
  EXPECT_EQ(visible(console()), visible(kStartLine + c.console));
  // The program has to clean up the entry that did not fail: when the second install is refused
  // the first entry must go, and when the first removal fails the second must still be carried
  // out.
  EXPECT_EQ(controller().cgi().installed_count(), c.squatted != nullptr ? 1u : 0u) << "only the squatter's";
  EXPECT_EQ(diagnostics(), std::vector<std::string>{c.diagnostic}) << "nothing left for the system to remove";
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    InstallAndRemoval, FormpairFailureTest,
    ::testing::Values(
        FailureCase{"FirstInstall", "submitexample_2", CGI_METHOD_GET, nullptr,
                    "\r\nInstalling CGI function submitexample_2 failed --> exit program\r\n", 0,
                    "qx9: formpair: install of \"submitexample_2\" refused: already installed for this method"},
        FailureCase{"SecondInstall", "processform_2", CGI_METHOD_POST, nullptr,
                    "\r\nInstalling CGI function processform_2 failed --> exit program\r\n", 0,
                    "qx9: formpair: install of \"processform_2\" refused: already installed for this method"},
        FailureCase{"FirstRemoval", nullptr, 0, "submitexample_2", "\r\nRemoving submitexample_2 failed\r\n", 300,
                    "qx9: formpair: removal of \"submitexample_2\" refused: not installed by this program"},
        FailureCase{"SecondRemoval", nullptr, 0, "processform_2",
                    "\r\nsubmitexample_2 removed\r\n\r\nRemoving processform_2 failed\r\n", 300,
                    "qx9: formpair: removal of \"processform_2\" refused: not installed by this program"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qx9
