/*
 * Carries out a task's wait in host time and in bus time. Both clocks note the bus time at which
 * the wait ends, go through block(), where queued calls and stops are handled, and then move the
 * bus there; a stop leaves by exception before that last step.
 */
#include "qx9/os/task_clock.h"

#include <stdexcept>
#include <vector>

#include "qx9/os/controller.h"
#include "qx9/os/program_task.h"

namespace qx9 {

BusTime TaskClock::wake_time(ProgramTask& task, std::uint16_t ticks) {
  // With the bus at 5000, a wait of 3 ticks ends at 8000.
  return task.controller().bus().now() + ticks * kChipTickMicroseconds;
}

void TaskClock::pass_bus_time(ProgramTask& task, BusTime wake) { task.controller().bus().advance_to(wake); }

TickClock::TickClock(std::chrono::nanoseconds tick) : tick_(tick) {
  if (tick < std::chrono::nanoseconds(0) || tick > kMaxTick) throw std::invalid_argument("a tick lasts 0 to 60 s");
}

void TickClock::wait(ProgramTask& task, std::uint32_t, std::uint16_t ticks) {
  const BusTime wake = wake_time(task, ticks);
  // The condition never holds, so only the deadline or a stop ends this.
  task.block([] { return false; }, ProgramTask::Clock::now() + tick_ * ticks);
  pass_bus_time(task, wake);
}

void ScriptedClock::at(const std::string& program, std::uint32_t pass, Step step) {
  std::lock_guard lock(mutex_);
  steps_.emplace(std::pair{program, pass}, std::move(step));
}

void ScriptedClock::stop_at(const std::string& program, std::uint32_t pass) {
  at(program, pass, [](ProgramTask& task) { task.request_stop(); });
}

void ScriptedClock::wait(ProgramTask& task, std::uint32_t pass, std::uint16_t ticks) {
  const BusTime wake = wake_time(task, ticks);
  std::vector<Step> due;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = steps_.equal_range({task.name(), pass});
    // Copied so that the steps run without the lock and may call at() themselves.
    for (auto it = first; it != last; ++it) due.push_back(it->second);
  }
  for (const Step& step : due) step(task);
  // Does not sleep, but throws if a step asked for a stop.
  task.block([] { return true; }, std::nullopt);
  pass_bus_time(task, wake);
}

}  // namespace qx9
