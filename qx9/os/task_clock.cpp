#include "qx9/os/task_clock.h"

#include <cctype>
#include <vector>

#include "qx9/os/program_task.h"

namespace qx9 {

void TickClock::wait(ProgramTask& task, std::uint32_t, std::uint16_t ticks) {
  task.sleep_for(tick_ * ticks);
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
  task.sleep_for(std::chrono::nanoseconds(0));
}

bool parse_duration(const std::string& text, std::chrono::nanoseconds& duration) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 9) return false;
  const long long count = std::stoll(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  if (unit == "us") {
    duration = std::chrono::microseconds(count);
  } else if (unit == "ms") {
    duration = std::chrono::milliseconds(count);
  } else if (unit == "s") {
    duration = std::chrono::seconds(count);
  } else if (unit.empty() && count == 0) {
    duration = std::chrono::nanoseconds(0);
  } else {
    return false;
  }
  return true;
}

}  // namespace qx9
