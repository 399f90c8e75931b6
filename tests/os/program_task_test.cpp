// A program task's end, as those who wait for it see it.
#include "qx9/os/program_task.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/simulated_controller.h"

namespace qx9::testing {
namespace {

int ends_with_seven(int, char*[]) { return 7; }

class ProgramTaskTest : public SimulatedController {};

TEST_F(ProgramTaskTest, AProgramsEndWakesWhoeverReadsTheMachinesTap) {
  // The board view reads the programs' states with the tap's events: a reader
  // asleep until the next event hears of the end at once, not at its idle look.
  const auto deadline = std::chrono::steady_clock::now() + kAwaitBound;
  ProgramTask& task = start("seven", ends_with_seven);
  controller().boards().tap().sleep(deadline, [&] { return task.finished(); });
  EXPECT_TRUE(task.finished());
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "woken by the end, not by the deadline";
  EXPECT_EQ(task.exit_value(), 7);
}

}  // namespace
}  // namespace qx9::testing
