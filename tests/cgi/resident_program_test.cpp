/*
 * Runs small resident programs on a simulated controller and checks their whole life: start text,
 * installing entries, the waiting passes, removal and exit. run_resident() installs the entries in
 * order, waits once per pass, then removes them in order. Tests hook into a given pass of a named
 * program through the clock, and judge the outcome by the exit value, the number of waits, the
 * console text and whether a path is still served.
 */
#include "cgi/resident_program.h"

#include <gtest/gtest.h>

#include <string>

#include "cgi/CGIAPI.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using testing::visible;

// A two-entry program of the formpair kind: 300 passes, removal lines.
CGI_Entry first_entry, second_entry;
std::uint32_t PairCounter;
// Answers without a page, which a client sees as status 204.
void PairFunction(rpCgiPtr request) { request->fHttpResponse = CGI_RESPONSE_NO_PAGE; }
void PairStart() { cprintf("\r\nStarting pair\r\n"); }

int pair_main(int, char*[]) {
  const ResidentEntry entries[] = {{MK_FP(first_entry), MK_FP("first"), CGI_METHOD_GET, FP_CODE(PairFunction)},
                                   {MK_FP(second_entry), MK_FP("second"), CGI_METHOD_POST, FP_CODE(PairFunction)}};
  return run_resident({.start = PairStart,
                       .entries = entries,
                       .install = InstallCall::kBinding,
                       .pass_limit = 300,
                       .counter = &PairCounter,
                       .report_removed = true});
}

// Holds a path so that a program's install of it fails.
int blocker_main(int, char*[]) {
  static CGI_Entry entry;
  entry = {MK_FP("second"), CGI_METHOD_POST, FP_CODE(PairFunction)};
  CGI_Install(MK_FP(entry));
  REGS regs{};
  // Waits for ever and never deletes its entry, so the path stays taken until the task is asked to
  // stop.
  regs.h.ah = TASK_WAIT;
  for (;;) int86(TASK_SERVICE_INT, &regs, &regs);
}

class ResidentProgramTest : public testing::SimulatedController {
 protected:
  void block_second() {
    blocker_ = &start("blocker", blocker_main);
    // The blocker runs as its own task, so its entry must be seen in place before the program
    // under test starts; otherwise either could get the path first.
    testing::await_that([&] { return controller().cgi().installed_count() != 0; }, "an entry is installed");
  }
  void TearDown() override {
    // The blocker never returns by itself.
    if (blocker_ != nullptr) blocker_->request_stop();
  }
  ProgramTask* blocker_ = nullptr;
};

TEST_F(ResidentProgramTest, ServesForExactlyThePassLimitThenRemovesInOrder) {
  // Hooks are set before the program starts, so that its first pass cannot slip by. The request is
  // served during a pass, while the entry is installed.
  clock().at("pair", 1, [&](ProgramTask&) { EXPECT_EQ(serve(get("/first")).status, 204); });
  clock().at("pair", 300, [&](ProgramTask&) { EXPECT_EQ(PairCounter, 300u); });
  auto& task = start("pair", pair_main);
  EXPECT_EQ(task.join(), 0);
  // One wait per pass: the limit, the counter and the waits all come to 300.
  EXPECT_EQ(task.waits(), 300u);
  EXPECT_EQ(PairCounter, 300u);
  EXPECT_EQ(visible(console()),
            visible("\r\nStarting pair\r\n\r\nfirst removed\r\n\r\nsecond removed\r\n\r\nExit program\r\n"));
  EXPECT_FALSE(served(get("/first")));
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(ResidentProgramTest, FailedFirstInstallEndsBeforeAnythingElse) {
  // Takes the same path and method as the program's first entry, so already the first install
  // fails.
  auto& holder = start("holder", [](int, char*[]) -> int {
    static CGI_Entry squatter;
    squatter = {MK_FP("first"), CGI_METHOD_GET, FP_CODE(PairFunction)};
    CGI_Install(MK_FP(squatter));
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    for (;;) int86(TASK_SERVICE_INT, &regs, &regs);
  });
  testing::await_that([&] { return controller().cgi().installed_count() != 0; }, "an entry is installed");
  auto& task = start("pair", pair_main);
  EXPECT_EQ(task.join(), 0);
  // The start text is printed before installing, but no pass is ever run.
  EXPECT_EQ(task.waits(), 0u);
  EXPECT_EQ(visible(console()), visible("\r\nStarting pair\r\n\r\nInstalling CGI function first failed --> exit program\r\n"));
  EXPECT_FALSE(served(post("/second", ""))) << "the second entry is never installed";
  holder.request_stop();
}

TEST_F(ResidentProgramTest, FailedSecondInstallTakesTheFirstBackOut) {
  block_second();
  // The path and method of the second entry are taken, so the first install works and has to be
  // undone by the program itself. The refusal is then the only diagnostic.
  auto& task = start("pair", pair_main);
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(task.waits(), 0u);
  EXPECT_EQ(visible(console()),
            visible("\r\nStarting pair\r\n\r\nInstalling CGI function second failed --> exit program\r\n"));
  EXPECT_FALSE(served(get("/first")));
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"qx9: pair: install of \"second\" refused: already installed "
                                                    "for this method"})
      << "nothing was left for the system to remove";
}

TEST_F(ResidentProgramTest, FailedRemovalEndsAtOnceWithoutExitLine) {
  // During the last pass the entry disappears, so its removal fails.
  clock().at("pair", 300, [](ProgramTask&) { CGI_Delete(MK_FP("first")); });
  auto& task = start("pair", pair_main);
  EXPECT_EQ(task.join(), 0);
  // The program stops at the first removal that fails: neither a removal line for the second entry
  // nor the exit line follows, yet the exit value is still 0.
  EXPECT_EQ(visible(console()), visible("\r\nStarting pair\r\n\r\nRemoving first failed\r\n"));
  EXPECT_FALSE(served(post("/second", ""))) << "the later entry does not outlive the program";
}

TEST_F(ResidentProgramTest, EndlessProgramWaitsUntilStopped) {
  // Static, so that the lambda below can use them without a capture.
  static CGI_Entry entry;
  static std::uint32_t unused;
  // 500 lies beyond the 300 passes of the other program. The stop is what ends the task, hence the
  // special exit value.
  clock().stop_at("endless", 500);
  auto& task = start("endless", [](int, char*[]) {
    const ResidentEntry entries[] = {{MK_FP(entry), MK_FP("endless"), CGI_METHOD_GET, FP_CODE(PairFunction)}};
    return run_resident({.start = [] { cprintf("go\r\n"); },
                         .entries = entries,
                         .install = InstallCall::kRegisterBlock,
                         .pass_limit = ResidentProgram::kEndless,
                         .counter = &unused,
                         .report_removed = true});
  });
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  EXPECT_EQ(task.waits(), 500u);
  // A stopped program does not reach its removal lines, although they are switched on; its path is
  // gone all the same.
  EXPECT_EQ(console(), "go\r\n");
  EXPECT_FALSE(served(get("/endless")));
}

}  // namespace
}  // namespace qx9
