// 16-bit programs built from tests/cpu/programs, run on a simulated controller:
// their consoles, exit values, pages and faults.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>

#include "qx9/cpu/dos_program_file.h"
#include "qx9/runtime/program_registry.h"
#include "tests/cpu/cpu_test_files.h"
#include "tests/support/simulated_controller.h"

namespace qx9::testing {
namespace {

// Runs 16-bit program files on a simulated controller and checks what they leave behind: console
// output, exit value, diagnostics, answers to requests and board state. start_file() loads a file
// and starts it as a task whose console bytes are gathered in one string shared by all programs of
// a test. Tests that send requests first wait until the program has installed its entries, or pin
// it in a task wait with hold(), and then serve requests against it. Programs that would go on
// serving are ended by request_stop() before join(). Both the output and the diagnostics pile up
// over a test, so loops over several programs compare either the running total or just what was
// added.
class CpuProgramTest : public SimulatedController {
 protected:
  ProgramTask& start_file(const std::string& file, std::vector<std::string> arguments = {}) {
    return controller().start(read_dos_program(program_path(file)), std::move(arguments),
                              [this](std::string_view bytes) {
                                {
                                  // The inner block gives the mutex back before waiters are
                                  // notified. A waiter's condition may call output(), which locks
                                  // the same non-recursive mutex.
                                  std::lock_guard lock(output_mutex_);
                                  output_ += bytes;
                                }
                                Heard::something();
                              });
  }
  // Hands out a copy made under the lock, so a test can compare it while the program is still
  // printing.
  std::string output() const {
    std::lock_guard lock(output_mutex_);
    return output_;
  }

  // Holds the program in its pass-th task wait, serving the calls queued for it,
  // until released.
  class Hold {
   public:
    // The flag is set before the wake: a task woken first could find it still false and go back to
    // waiting. Call this only after wait_for() has returned, since task_ is null until the program
    // reaches the held wait, and before join(), which would otherwise wait for a program that is
    // still held.
    void release() {
      released_ = true;
      task_->wake();
    }

   private:
    friend class CpuProgramTest;
    // Can be fulfilled once only, so each Hold stands for a single wait of a single program.
    std::promise<void> reached_;
    std::atomic<bool> released_{false};
    // Needs no atomic: it is written before reached_ is fulfilled and read after wait_for() has
    // returned, and the promise orders the two.
    ProgramTask* task_ = nullptr;
  };
  // Must be called before the program is started, or the chosen pass may already have gone by. The
  // hook and the blocking condition each share ownership of the Hold, so it stays alive for them
  // even if the test drops its own pointer.
  std::shared_ptr<Hold> hold(const std::string& program, std::uint32_t pass) {
    auto held = std::make_shared<Hold>();
    clock().at(program, pass, [held](ProgramTask& task) {
      held->task_ = &task;
      held->reached_.set_value();
      task.block([held] { return held->released_.load(); }, std::nullopt);
    });
    return held;
  }
  // Usable once per Hold, because a promise gives out its future a single time and a second
  // get_future() throws.
  static void wait_for(const std::shared_ptr<Hold>& held) { held->reached_.get_future().wait(); }

 private:
  mutable std::mutex output_mutex_;
  std::string output_;
};

TEST_F(CpuProgramTest, HelloPrintsItsLinesWithItsArgumentsAndEndsWithItsValue) {
  ProgramTask& task = start_file("hello.com", {"one", "two"});
  EXPECT_EQ(task.join(), 7);
  EXPECT_EQ(output(), "Hello from a 16-bit program\r\nargument 1: one\r\nargument 2: two\r\n");
  EXPECT_EQ(diagnostics(), std::vector<std::string>{});
}

// The unserved interrupt does not end the program, which still reaches its own exit value of 40.
// Comparing the whole list of diagnostics makes a repeated message fail as well as a missing one.
TEST_F(CpuProgramTest, BiosCallsAreServedAndOneThatIsNotReturnsAndIsSaidOnce) {
  EXPECT_EQ(start_file("bios.com").join(), 40);
  EXPECT_EQ(output(), "BIOS\r\nabc3");
  EXPECT_EQ(diagnostics(),
            std::vector<std::string>{"qx9: bios.com: BIOS interrupt 0x13 is not provided; it returns at once"});
}

// As on a PC whose keyboard no one touches while its input comes from a file.
TEST_F(CpuProgramTest, AProgramWaitingForAKeyThatRedirectedInputNeverGivesWaitsUntilStopped) {
  ProgramTask& task = start_file("doskeys.com", {"wait"});
  const std::vector<std::string> waits{"qx9: doskeys.com: waits for a key, which its redirected input never gives"};
  // Waiting for the message puts the stop request after the program has begun its wait. Asked
  // earlier, the stop could end it before it ever looked for a key.
  await_that([&] { return diagnostics() == waits; }, "the wait is said");
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  EXPECT_EQ(output(), "16h 01h: no key\r\n16h 11h: no key\r\n21h 0Bh: 0000 \r\n21h 08h: 001A \r\n");
  EXPECT_EQ(diagnostics(), waits);
}

TEST_F(CpuProgramTest, AnExeRunsFromItsRelocatedSegments) {
  EXPECT_EQ(start_file("mz.exe").join(), 42);
  EXPECT_EQ(output(), "Hello from an MZ executable\r\n");
}

// Exit value 2, not the fault value, shows that both divide errors went to the program's own
// handler and that it carried on after them.
TEST_F(CpuProgramTest, AProgramsOwnVectorsGetItsInterruptsAndChainToTheOs) {
  EXPECT_EQ(start_file("vectors.com").join(), 2);
  EXPECT_EQ(output(), "divide errors: 2\r\ncalls through the own INT 21h handler: 1\r\n");
}

TEST_F(CpuProgramTest, AFaultEndsTheMainRoutineWith255AndSaysWhereAndWhat) {
  struct Case {
    const char* word;
    const char* said;
  };
  // The quoted bytes start at the reported address. In the "invalid" case F7 F1 stands four bytes
  // in, and 0184 + 4 = 0188 is where the "divide" case reports the same F7 F1. For "jump" the
  // address is the target of the jump, not the place it was made from.
  const Case cases[] = {
      {"invalid", "qx9: faults.com: ended by invalid opcode at 1404:0184 (bytes 0F FF 31 C9 F7 F1 CA 04)"},
      {"divide", "qx9: faults.com: ended by divide error without a handler at 1404:0188 (bytes F7 F1 CA 04 00 B8 00 01)"},
      {"write", "qx9: faults.com: ended by write to 0x01800, memory the operating system keeps for itself, at "
                "1404:0192 (bytes 26 C6 06 00 08 90 CA 04)"},
      {"jump", "qx9: faults.com: ended by jump into memory no program was loaded into at E000:0000 (bytes 00 00 00 00 00 "
               "00 00 00)"},
      {"halt", "qx9: faults.com: ended by halt with no interrupt to come at 1404:017C (bytes F4 CD 60 B4 09 CD 21 C3)"},
      {"nohandler",
       "qx9: faults.com: ended by interrupt 0x60 without a handler at 1404:017D (bytes CD 60 B4 09 CD 21 C3 0F)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // One controller serves all the cases, so its diagnostics accumulate. The count taken here
    // marks where this case's own lines begin.
    const std::size_t before = diagnostics().size();
    EXPECT_EQ(start_file("faults.com", {c.word}).join(), ProgramTask::kFaultExitValue);
    const std::vector<std::string> said = diagnostics();
    EXPECT_EQ(std::vector<std::string>(said.begin() + static_cast<std::ptrdiff_t>(before), said.end()),
              std::vector<std::string>{c.said});
  }
}

// The refusal is handed back to the program, which prints its line and ends with a value of its
// own, 3, instead of being ended as faulty.
TEST_F(CpuProgramTest, AnInstallWithAnAddressOutsideTheProgramIsRefused) {
  EXPECT_EQ(start_file("faults.com", {"badinstall"}).join(), 3);
  EXPECT_EQ(output(), "faults: install refused\r\n");
  EXPECT_EQ(diagnostics(), std::vector<std::string>{
                               "qx9: faults.com: install of \"bad\" refused: F000:0000 is not inside the program's memory"});
}

TEST_F(CpuProgramTest, AMainRoutineThatNeverCallsTheOsStillStopsWhenAsked) {
  ProgramTask& task = start_file("faults.com", {"loop"});
  // Asked for right after the start, without waiting for the loop, so the stop has to work
  // wherever the program happens to be by then.
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
}

TEST_F(CpuProgramTest, AStopEndsAMainRoutineLoopingThroughInterruptsOrExceptionsWherever) {
  // The last_call texts are pieces of a regular expression, which is why their parentheses are
  // escaped.
  const struct {
    const char* loop;
    const char* last_call;  // of the OS, or delivered to the program's own handler
  } cases[] = {
      {"bound", "INT 05h \\(AH=00h\\)"},
      {"keypoll", "INT 21h \\(AH=0Bh\\)"},
      {"divide", "INT 00h \\(AH=25h\\)"},
      {"hook", "INT 21h \\(AH=0Bh\\)"},
  };
  // Grows by one line per case because output() keeps the consoles of the earlier programs too: in
  // the second case the line is expected twice.
  std::string looping;
  for (const auto& [loop, last_call] : cases) {
    SCOPED_TRACE(loop);
    ProgramTask& task = start_file("hostile.com", {loop});
    looping += "hostile: looping\r\n";
    await_that([&] { return output() == looping; }, "it begins to loop");
    // The last two digits of the offset are left open, since the program may be seen at any
    // instruction of its loop.
    const std::regex in_the_loop(std::string("its main routine at 1404:01[0-9A-F]{2} after ") + last_call);
    await_that([&] { return std::regex_match(task.busy_with(), in_the_loop); }, "it is seen in its loop");
    task.request_stop();
    // This wait has a bound, so a program that ignores the stop is reported along with what it was
    // busy with before join() waits for it.
    EXPECT_TRUE(task.await_end({}, std::chrono::steady_clock::now() + kAwaitBound)) << task.busy_with();
    EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  }
}

TEST_F(CpuProgramTest, AFunctionInALoopOfExceptionsAnswers500AtItsBudgetAndTheNextCallIsServed) {
  // The loop ends at its instruction budget, not at the deadline, even as slowly as
  // the sanitizers run it.
  use_call_deadline(std::chrono::seconds(60));
  ProgramTask& task = start_file("hostile.com");
  // The main routine installs the entries while it runs, so a request sent before this point might
  // find none.
  await_that([&] { return controller().cgi().installed_count() >= 3; }, "3 entries are installed");
  EXPECT_EQ(serve(get("/bound")), (Answer{500, "text/plain", "500 Internal Server Error: the CGI function failed\n"}));
  EXPECT_EQ(serve(get("/alive")), (Answer{200, "text/html", "alive"}));
  // Two addresses appear in the second line: 0187 is where the function was entered, 0155 where it
  // was when the budget ran out. The line on interrupt 0x05 is expected once, however often the
  // loop comes by it.
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                               "qx9: hostile.com: BIOS interrupt 0x05 is not provided; it returns at once",
                               "qx9: hostile.com: stack-style function at 1404:0187 for /bound: did not return within "
                               "50000000 instructions; stopped at 1404:0155"}));
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
}

// Keys that come when the test gives them; counts how often the console was
// looked at meanwhile.
class HeldKeys : public ConsoleInput {
 public:
  // Adds to keys not yet read, so several calls queue up in order.
  void give(std::string keys) {
    std::lock_guard lock(mutex_);
    keys_ += keys;
    given_.notify_all();
  }
  int looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }

 protected:
  // Returns at once if a key is already there, otherwise waits for at most the given time. It
  // takes one byte per call, so "ab" needs two polls, and on kNothingYet the byte is left
  // untouched. While it waits the mutex is released, which lets give() and looks() proceed.
  Poll poll(std::uint8_t& byte, std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a test can tell that someone is reading even though no key has
    // come.
    ++looks_;
    if (!given_.wait_for(lock, wait, [&] { return !keys_.empty(); })) return Poll::kNothingYet;
    byte = static_cast<std::uint8_t>(keys_.front());
    keys_.erase(0, 1);
    return Poll::kByte;
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::string keys_;
  int looks_ = 0;
};

TEST_F(CpuProgramTest, ACallQueuedBesideOneReadingTheConsoleWaitsForItsEndAndBothAnswerOnceTheKeysCome) {
  const auto keys = std::make_shared<HeldKeys>();
  controller().dos().set_console_input(keys);
  ProgramTask& task = start_file("hostile.com");
  await_that([&] { return controller().cgi().installed_count() >= 3; }, "3 entries are installed");
  std::future<Answer> first = serve_deferrable(get("/key"));
  // The second request goes out only once the first is known to be reading. That fixes which of
  // them gets "a" and which gets "b".
  await_that([&] { return keys->looks() >= 1; }, "the first call reads");
  std::future<Answer> second = serve_deferrable(get("/key"));
  await_that([&] { return task.calls_queued(); }, "the second call is queued");
  const int looked = keys->looks();
  // Looks counted after the second call was queued show that the first is still polling and was
  // not cut short. With 5 looks so far, this waits for the 7th.
  await_that([&] { return keys->looks() >= looked + 2; }, "the first call reads on beside the queued one");
  EXPECT_TRUE(task.calls_queued()) << "the second call waits for the first";
  keys->give("ab");
  for (auto [answer, key] : {std::pair{&first, "a"}, std::pair{&second, "b"}}) {
    // The bounded wait comes before get(), which has no bound, so a call that is never answered
    // fails the test instead of hanging it.
    ASSERT_EQ(answer->wait_for(kAwaitBound), std::future_status::ready) << "the call of key " << key;
    EXPECT_EQ(answer->get(), (Answer{200, "text/html", std::string("key ") + key}));
  }
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
}

// The checksum poller.com works, as its loop computes it.
std::string poller_checksum() {
  // The operands are widened to int in each expression, and the casts cut the results back to 16
  // bits as the registers would. From ax = 0 and bx = 1 the first round gives ax = 1, rotated to
  // 2, and bx = (1 ^ 2) + 1 = 4. The second gives ax = 6, rotated to 12, and bx = (4 ^ 12) + 1 =
  // 9.
  std::uint16_t ax = 0, bx = 1;
  for (int round = 0; round < 16 * 65536; ++round) {
    ax = static_cast<std::uint16_t>(ax + bx);
    // Rotates left by one, the top bit coming back in at the bottom: 0x8001 becomes 0x0003.
    ax = static_cast<std::uint16_t>(ax << 1 | ax >> 15);
    bx = static_cast<std::uint16_t>((bx ^ ax) + 1);
  }
  return fmt::format("{:04X} {:04X}", ax, bx);
}

TEST_F(CpuProgramTest, CallsComeBetweenTwoInstructionsOfAMainRoutineThatMakesNoServiceCall) {
  ProgramTask& task = start_file("poller.com");
  await_that([&] { return controller().cgi().installed_count() >= 1; }, "1 entries are installed");
  const Answer flag_set{200, "text/html", "<HTML><BODY>flag set</BODY></HTML>"};
  EXPECT_EQ(serve(get("/poll")), flag_set) << "served while the main routine spins";
  // More calls while it works its checksum: each one stops it between two
  // instructions and resumes it exactly there.
  int served_while_working = 0;
  while (served(get("/poll"))) ++served_while_working;  // until the entry is gone
  EXPECT_EQ(task.join(), 0);
  // Keeps the checksum comparison from passing for want of interruptions. Each round depends on
  // the one before, so a register spoiled by a single call would very likely show in the final
  // value.
  EXPECT_GT(served_while_working, 10);
  EXPECT_EQ(output(), "poller: polling\r\npoller: flag seen\r\npoller: checksum " + poller_checksum() + "\r\n");
  EXPECT_EQ(diagnostics(), std::vector<std::string>{});
}

TEST_F(CpuProgramTest, EachFaultyFunctionAnswers500AndTheProgramGoesOnServing) {
  // The loop ends at its instruction budget, not at the deadline, even as slowly as
  // the sanitizers run it.
  use_call_deadline(std::chrono::seconds(60));
  ProgramTask& task = start_file("faults.com");
  await_that([&] { return controller().cgi().installed_count() >= 10; }, "10 entries are installed");
  const Answer alive{200, "text/html", "<HTML><BODY>alive</BODY></HTML>"};
  const Answer failed{500, "text/plain", "500 Internal Server Error: the CGI function failed\n"};
  struct Case {
    const char* path;
    Answer answer;
    const char* said;  // after "qx9: faults.com: "
  };
  // The first address is the function's entry and the last is where it failed: /divide is entered
  // at 0186 and faults at 0188. /si and /forgets_ax do return, but count as failed because a
  // register came back changed. The /alive entries in between check that a failure leaves the
  // program able to serve, and a null text means that nothing may be said.
  const Case cases[] = {
      {"/alive", alive, nullptr},
      {"/invalid", failed,
       "stack-style function at 1404:0184 for /invalid: invalid opcode at 1404:0184 (bytes 0F FF 31 C9 F7 F1 CA 04)"},
      {"/divide", failed,
       "stack-style function at 1404:0186 for /divide: divide error without a handler at 1404:0188 (bytes F7 F1 CA "
       "04 00 B8 00 01)"},
      {"/write", failed,
       "stack-style function at 1404:018D for /write: write to 0x01800, memory the operating system keeps for "
       "itself, at 1404:0192 (bytes 26 C6 06 00 08 90 CA 04)"},
      {"/jump", failed,
       "stack-style function at 1404:019B for /jump: jump into memory no program was loaded into at E000:0000 "
       "(bytes 00 00 00 00 00 00 00 00)"},
      {"/spin", failed,
       "stack-style function at 1404:01A0 for /spin: did not return within 50000000 instructions; stopped at "
       "1404:01A0"},
      {"/recurse", failed,
       "stack-style function at 1404:01A2 for /recurse: the server's stack ran out at 1404:01A2 (bytes E8 FD FF BE "
       "34 12 CA 04)"},
      {"/alive", alive, nullptr},
      {"/si", failed, "stack-style function at 1404:01A5 for /si: returned with SI = 0x1234, entered with 0x5E5E"},
      {"/register_alive", alive, nullptr},
      {"/forgets_ax", failed,
       "register-style function at 1404:01C0 for /forgets_ax: returned with AX = 0x0000, entered with 0x1A1A"},
      {"/alive", alive, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = diagnostics().size();
    EXPECT_EQ(serve(get(c.path)), c.answer);
    const std::vector<std::string> said = diagnostics();
    const std::vector<std::string> expected =
        c.said == nullptr ? std::vector<std::string>{} : std::vector<std::string>{std::string("qx9: faults.com: ") + c.said};
    EXPECT_EQ(std::vector<std::string>(said.begin() + static_cast<std::ptrdiff_t>(before), said.end()), expected);
  }
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  // The start-up line appears once and nothing follows it, so the main routine was not run again
  // after the failures.
  EXPECT_EQ(output(), "faults: serving\r\n");
}

TEST_F(CpuProgramTest, TheSixteenBitReqechoAnswersTheNativeOnesPagesByteForByte) {
  const std::vector<Request> requests = {
      get("/example1"),
      get("/example1", "a=1&b=%20two"),
      get("/example1", std::string(300, 'q')),
      [] {
        // Host and client address are set apart from the other requests, so a page that reported
        // either of them differently would not match.
        Request request = get("/example1", "x");
        request.host = "controller.local:8080";
        request.client_ipv4 = 0xC0A80A2A;
        return request;
      }(),
  };
  const auto pages_of = [&](const std::function<ProgramTask&()>& start, const std::string& name) {
    // The hold is set before the start and is matched by the program's name. It keeps the program
    // in its first task wait, with its entry installed, until all requests are answered; otherwise
    // it could run on to its end between two of them.
    const auto held = hold(name, 1);
    ProgramTask& task = start();
    wait_for(held);
    std::vector<Answer> answers;
    for (const Request& request : requests) answers.push_back(serve(request));
    held->release();
    EXPECT_EQ(task.join(), 0);
    return answers;
  };
  const ProgramEntry* native = find_program("reqecho");
  // Stops the test here if no native program of that name is registered, as the pointer is used
  // below.
  ASSERT_NE(native, nullptr);
  const std::vector<Answer> native_pages =
      pages_of([&]() -> ProgramTask& { return start(native->name, native->main); }, "reqecho");
  const std::vector<Answer> cpu_pages = pages_of([&]() -> ProgramTask& { return start_file("reqecho16.com"); }, "reqecho16.com");
  EXPECT_EQ(cpu_pages, native_pages);
  // Only programs started through start_file() write to output(), so these lines come from the
  // 16-bit program alone.
  EXPECT_EQ(output(), "\r\nStarting CGI example1\r\nBuilt with bcc -Md\r\n\r\nExit program\r\n");
}

TEST_F(CpuProgramTest, ARegisterStyleFunctionAnswersAndKeepsItsCount) {
  ProgramTask& task = start_file("tinyecho16.com");
  await_that([&] { return controller().cgi().installed_count() >= 1; }, "1 entries are installed");
  EXPECT_EQ(serve(get("/tiny", "a=1")), (Answer{200, "text/html", "<HTML><BODY>tiny call 1: a=1</BODY></HTML>"}));
  // The count goes from 1 to 2 because the program's memory lasts between calls; it is not loaded
  // afresh for each request.
  EXPECT_EQ(serve(get("/tiny")), (Answer{200, "text/html", "<HTML><BODY>tiny call 2: </BODY></HTML>"}));
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  EXPECT_EQ(diagnostics(), std::vector<std::string>{});
}

TEST_F(CpuProgramTest, AFormProgramReadsEveryItemThroughTheFormItemCalls) {
  ProgramTask& task = start_file("form16.com");
  await_that([&] { return controller().cgi().installed_count() >= 1; }, "1 entries are installed");
  // The items come back in the order sent and decoded: "a+b%21" becomes "a b!", with the plus as a
  // space and %21 as the exclamation mark. An item without a value is still listed, with nothing
  // between its brackets.
  EXPECT_EQ(serve(post("/form16", "Value=12&Format=Hex&text=a+b%21&empty=")),
            (Answer{200, "text/html",
                    "<HTML><BODY>[Value]=[12]<BR>[Format]=[Hex]<BR>[text]=[a b!]<BR>[empty]=[]<BR></BODY></HTML>"}));
  EXPECT_EQ(serve(post("/form16", "name=" + std::string(249, 'v'))),
            (Answer{200, "text/html", "<HTML><BODY>[name]=[" + std::string(249, 'v') + "]<BR></BODY></HTML>"}))
      << "all the value buffer holds";
  task.request_stop();
  task.join();
}

TEST_F(CpuProgramTest, ABoardProgramWritesTheLcdThroughTheBusyFlagAndALatch) {
  EXPECT_EQ(start_file("lcd16.com").join(), 0);
  // The display is read after join(), when the program can no longer write to it. Each line is
  // compared at its full 16 characters, so the 10 of "16-bit LCD" are followed by 6 spaces.
  EXPECT_EQ(controller().boards().lcd().visible_lines(), (std::array<std::string, 2>{"16-bit LCD      ", "                "}));
  EXPECT_EQ(controller().boards().lcd().protocol_violations(), 0u);
  EXPECT_EQ(controller().boards().latches().latch(1), 0x5A);
  EXPECT_EQ(output(), "lcd16 done\r\n");
}

}  // namespace
}  // namespace qx9::testing
