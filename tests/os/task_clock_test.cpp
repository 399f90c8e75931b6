/*
 * Checks what a task wait does to a program: steps registered for a pass run in it, bus time moves
 * on by the ticks waited, and a stop ends the wait. The first tests use the simulated controller's
 * clock, the others a TickClock with a chosen host duration for each tick.
 */
#include "qx9/os/task_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cgi/CGI.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using namespace std::chrono_literals;

class TaskWaitTest : public testing::SimulatedController {};

TEST_F(TaskWaitTest, StepsRunDuringTheirPassOnly) {
  std::vector<std::uint32_t> seen;
  // Pass 3 is registered twice and both steps must run. Each entry joins the pass asked for with
  // the wait count seen, so 303 means a step for pass 3 that ran at the third wait.
  for (std::uint32_t pass : {1u, 3u, 3u}) clock().at("probe", pass, [&seen, pass](ProgramTask& task) {
      seen.push_back(pass * 100 + task.waits());
    });
  within_program([] {
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    regs.x.bx = 1000;
    for (int i = 0; i < 4; ++i) int86(TASK_SERVICE_INT, &regs, &regs);
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{101, 303, 303}));
}

// A clear display keeps the module busy 1.52 ms: a wait of two ticks covers it.
int clear_wait_and_write(int, char*[]) {
  outportb(0x102, 0x01);
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  regs.x.bx = 2;
  int86(TASK_SERVICE_INT, &regs, &regs);
  outportb(0x103, 'A');
  return 0;
}

TEST_F(TaskWaitTest, TheBusTimePassesWithAWaitSoTheLcdIsReadyAfterIt) {
  EXPECT_EQ(run("panel", clear_wait_and_write), 0);
  EXPECT_EQ(controller().boards().lcd().protocol_violations(), 0u);
  EXPECT_EQ(controller().boards().lcd().ddram()[0], 'A');
  // In microseconds: 1 for the first write, 2 x 1000 for the ticks and 1 for the last write.
  EXPECT_EQ(controller().bus().now(), 2002u) << "an access, two chip ticks, an access";
}

TEST(TickClock, TheBusTimePassesWithAWaitOfNoHostDelay) {
  // With no host delay the wait returns at once, so only the bus time it adds can make the display
  // ready for the write.
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(0ns));
  ProgramTask& task = controller.start("panel", clear_wait_and_write, {}, [](std::string_view) {});
  EXPECT_EQ(task.join(), 0);
  EXPECT_EQ(controller.boards().lcd().protocol_violations(), 0u);
  EXPECT_EQ(controller.boards().lcd().ddram()[0], 'A');
}

TEST(TickClock, AStopEndsAWaitAtOnce) {
  // At the longest tick, a wait of 1000 ticks would far outlast the test, so the join can return
  // only because the stop cuts the wait short.
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(TickClock::kMaxTick));
  ProgramTask& task = controller.start(
      "sleeper",
      [](int, char*[]) {
        REGS regs{};
        regs.h.ah = TASK_WAIT;
        regs.x.bx = 1000;
        int86(TASK_SERVICE_INT, &regs, &regs);
        return 0;
      },
      {}, [](std::string_view) {});
  // The stop must come after the wait has been counted, or the test would not show that a wait is
  // ended.
  testing::await_that([&] { return task.waits() != 0; }, "the first task wait");
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
}

TEST(TickClock, ATickLastsAtMostAMinute) {
  EXPECT_NO_THROW(TickClock(TickClock::kMaxTick));
  // The upper bound itself is allowed; one nanosecond more is refused, as is a negative tick.
  EXPECT_THROW(TickClock(TickClock::kMaxTick + 1ns), std::invalid_argument);
  EXPECT_THROW(TickClock(-1ns), std::invalid_argument);
}

}  // namespace
}  // namespace qx9
