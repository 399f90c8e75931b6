#include "qx9/os/task_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cgi/CGI.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, TakesMicrosecondsMillisecondsSecondsAndZero) {
  const struct {
    const char* text;
    bool valid;
    std::chrono::nanoseconds duration;
  } cases[] = {{"1ms", true, 1ms}, {"50us", true, 50us}, {"2s", true, 2s}, {"0", true, 0ns}, {"0us", true, 0ns},
               {"", false, 0ns},   {"5", false, 0ns},    {"ms", false, 0ns}, {"1h", false, 0ns}, {"-1ms", false, 0ns},
               {"1.5ms", false, 0ns}, {"1234567890s", false, 0ns}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::chrono::nanoseconds duration = 99ns;
    EXPECT_EQ(parse_duration(c.text, duration), c.valid);
    if (c.valid) {
      EXPECT_EQ(duration, c.duration);
    }
  }
}

class TaskWaitTest : public testing::SimulatedController {};

TEST_F(TaskWaitTest, StepsRunDuringTheirPassOnly) {
  std::vector<std::uint32_t> seen;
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

TEST(TickClock, AStopEndsAWaitAtOnce) {
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(1h));
  ProgramTask& task = controller.start({"sleeper", [](int, char*[]) {
                                          REGS regs{};
                                          regs.h.ah = TASK_WAIT;
                                          regs.x.bx = 1000;
                                          int86(TASK_SERVICE_INT, &regs, &regs);
                                          return 0;
                                        }},
                                       {}, [](std::string_view) {});
  while (task.waits() == 0) std::this_thread::yield();
  task.request_stop();
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
}

}  // namespace
}  // namespace qx9
