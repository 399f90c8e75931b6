#include "qx9/os/task_clock.h"

#include <stdexcept>
#include <vector>

#include "qx9/os/program_task.h"

namespace qx9 {

TickClock::TickClock(std::chrono::nanoseconds tick) : tick_(tick) {
  if (tick < std::chrono::nanoseconds(0) || tick > kMaxTick) throw std::invalid_argument("a tick lasts 0 to 60 s");
}

void TickClock::wait(ProgramTask& task, std::uint32_t, std::uint16_t ticks) {
  task.block([] { return false; }, ProgramTask::Clock::now() + tick_ * ticks);
}

void ScriptedClock::at(const std::string& program, std::uint32_t pass, Step step) {
  std::lock_guard lock(mutex_);
  steps_.emplace(std::pair{program, pass}, std::move(step));
}

void ScriptedClock::stop_at(const std::string& program, std::uint32_t pass) {
  at(program, pass, [](ProgramTask& task) { task.request_stop(); });
}

void ScriptedClock::wait(ProgramTask& task, std::uint32_t pass, std::uint16_t) {
  std::vector<Step> due;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = steps_.equal_range({task.name(), pass});
    for (auto it = first; it != last; ++it) due.push_back(it->second);
  }
  for (const Step& step : due) step(task);
  task.block([] { return true; }, std::nullopt);
}

}  // namespace qx9
