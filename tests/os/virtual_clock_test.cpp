#include "qx9/os/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cgi/CGI.h"
#include "qx9/os/controller.h"
#include "qx9/runtime/dos.h"

namespace qx9 {
namespace {

using namespace std::chrono_literals;

void task_wait(std::uint16_t ticks) {
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  regs.x.bx = ticks;
  int86(TASK_SERVICE_INT, &regs, &regs);
}

// Each program counts its passes into `passes` and says the bus time at each wake.
std::atomic<int> passes{0};
// Programs run on threads of their own, so two of them may add to the list at once.
std::mutex heard_mutex;
std::vector<std::string> heard;

void hear(const char* who, BusTime time) {
  std::lock_guard lock(heard_mutex);
  // Bus time is in microseconds, so 300000 is written as 300ms.
  heard.push_back(std::string(who) + "@" + std::to_string(time / 1000) + "ms");
}

int one_second_passes(int, char*[]) {
  for (int pass = 0; pass < 120; ++pass) {
    ++passes;
    task_wait(1000);
  }
  return 0;
}

int every_300(int, char*[]) {
  for (int pass = 0; pass < 3; ++pass) {
    task_wait(300);
    hear("A", ProgramTask::current()->controller().bus().now());
  }
  return 0;
}

int every_500(int, char*[]) {
  for (int pass = 0; pass < 3; ++pass) {
    task_wait(500);
    hear("B", ProgramTask::current()->controller().bus().now());
  }
  return 0;
}

// Each writes its letter to latch 0x100, three times; `after_wait` first waits
// 100 ticks, as a program woken at the same time as another.
template <char kLetter, bool kAfterWait>
int writes(int, char*[]) {
  if (kAfterWait) task_wait(100);
  for (int time = 0; time < 3; ++time) outportb(0x100, kLetter);
  return 0;
}

std::atomic<bool> let_go{false};
// Spins without a task wait, so the clock never sees it come to rest until the test sets the flag.
int runs_until_let_go(int, char*[]) {
  while (!let_go) std::this_thread::yield();
  return 7;
}

class VirtualClockTest : public ::testing::Test {
 protected:
  // The globals outlive a test, so what an earlier one left must go before a program starts.
  VirtualClockTest() {
    passes = 0;
    heard.clear();
    let_go = false;
  }
  ProgramTask& start(const std::string& name, MainRoutine main) {
    return controller.start(name, main, {}, [](std::string_view) {});
  }
  // A bound in host time, so that a program that never comes to rest yields a timeout in place of
  // a hang.
  static VirtualClock::HostClock::time_point soon(std::chrono::milliseconds bound = 5000ms) {
    return VirtualClock::HostClock::now() + bound;
  }

  // The controller's unique_ptr owns the clock; this pointer only lets the tests drive it and must
  // not be deleted. It has to be declared before the controller, whose initializer uses it.
  VirtualClock* clock = new VirtualClock;
  Controller controller{QX9_SOURCE_DIR "/drive", std::unique_ptr<TaskClock>(clock), [](std::string_view) {}};
};

TEST_F(VirtualClockTest, AHundredAndTwentyPassesOfASecondRunWithoutTheirHostTime) {
  ProgramTask& task = start("tally", one_second_passes);
  EXPECT_EQ(clock->run_until(controller, [&] { return task.finished(); }, soon()), VirtualClock::Outcome::kDone);
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(passes, 120);
  // 120 waits of 1000 ticks, each tick 1000 microseconds.
  EXPECT_EQ(controller.bus().now(), 120'000'000u);
}

TEST_F(VirtualClockTest, TimeStandsStillUntilItIsLetPass) {
  ProgramTask& task = start("tally", one_second_passes);
  // Settling lets the program run up to its wait but moves no time, so the first pass is counted
  // and the second is not.
  EXPECT_EQ(clock->settle(controller, soon()), VirtualClock::Outcome::kDone);
  EXPECT_EQ(passes, 1) << "in its first wait";
  EXPECT_EQ(clock->advance_to(controller, 999'999, soon()), VirtualClock::Outcome::kDone);
  EXPECT_EQ(passes, 1) << "a microsecond short of the wake-up";
  EXPECT_EQ(clock->advance_to(controller, 3'500'000, soon()), VirtualClock::Outcome::kDone);
  EXPECT_EQ(passes, 4) << "woken at 1, 2 and 3 s";
  // Time ends at the target asked for, not at the last wake-up at 3 s; the next one, at 4 s, is
  // still to come.
  EXPECT_EQ(controller.bus().now(), 3'500'000u);
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue) << "a stop ends a virtual wait";
}

TEST_F(VirtualClockTest, ProgramsWakeInTheOrderOfTheirWakeUps) {
  ProgramTask& a = start("a", every_300);
  ProgramTask& b = start("b", every_500);
  EXPECT_EQ(clock->run_until(controller, [&] { return a.finished() && b.finished(); }, soon()),
            VirtualClock::Outcome::kDone);
  // Time goes to the nearest wake-up of either program, so the two series merge by time. A ends at
  // 900 ms, so the two never wake at the same moment.
  EXPECT_EQ(heard, (std::vector<std::string>{"A@300ms", "B@500ms", "A@600ms", "A@900ms", "B@1000ms", "B@1500ms"}));
}

// The letters the latch was given, in order.
std::string latch_letters(Controller& controller) {
  std::string letters;
  for (const PortAccess& access : controller.boards().tap().accesses()) letters += static_cast<char>(access.value);
  return letters;
}

TEST_F(VirtualClockTest, ProgramsTakeTurnsAtEachPortAccessAndThoseWokenAtOnceRunInStartOrder) {
  const struct {
    const char* name;
    MainRoutine first, second;
    const char* letters;
  } cases[] = {
      {"running side by side", writes<'A', false>, writes<'B', false>, "ABABAB"},
      {"woken at once", writes<'B', true>, writes<'A', true>, "BABABA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock* turns_clock = new VirtualClock;
    Controller machine{QX9_SOURCE_DIR "/drive", std::unique_ptr<TaskClock>(turns_clock), [](std::string_view) {}};
    ProgramTask& first = machine.start("first", c.first, {}, [](std::string_view) {});
    ProgramTask& second = machine.start("second", c.second, {}, [](std::string_view) {});
    EXPECT_EQ(turns_clock->run_until(machine, [&] { return first.finished() && second.finished(); }, soon()),
              VirtualClock::Outcome::kDone);
    EXPECT_EQ(latch_letters(machine), c.letters);
  }
}

TEST_F(VirtualClockTest, AProgramThatNeverWaitsHoldsTimeStillUntilTheDeadline) {
  ProgramTask& task = start("busy", runs_until_let_go);
  // The short deadline is meant to pass, since the program is still spinning.
  EXPECT_EQ(clock->settle(controller, soon(20ms)), VirtualClock::Outcome::kTimedOut);
  let_go = true;
  EXPECT_EQ(task.join(), 7);
  EXPECT_EQ(clock->settle(controller, soon()), VirtualClock::Outcome::kDone);
  // With no program left to wake, the call reports this at once and does not use up its deadline.
  EXPECT_EQ(clock->run_until(controller, [] { return false; }, soon()), VirtualClock::Outcome::kStill)
      << "nothing waits that could make it true";
  // Time can still be moved when no program is running.
  EXPECT_EQ(clock->advance_to(controller, 5000, soon()), VirtualClock::Outcome::kDone);
  EXPECT_EQ(controller.bus().now(), 5000u);
}

}  // namespace
}  // namespace qx9
