// What a task wait (interrupt 0xAC function 9) waits for.
//
// TickClock sleeps BX ticks of a set tick, as on the chip. ScriptedClock does not
// sleep: tests name the pass during which a step runs ("a request during pass 3"),
// so what a program sees at which pass is exact.
//
// Whatever the clock, a wait and the bus are one time line: a wait of BX ticks
// passes BX chip ticks (1 ms each) of bus time, however long it lasts on the host,
// so a device busy before the wait is ready after it, as on the chip.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "qx9/machine/port_bus.h"

namespace qx9 {

class ProgramTask;
class Turns;

class TaskClock {
 public:
  // The chip's tick in bus time.
  static constexpr BusTime kChipTickMicroseconds = 1000;

  virtual ~TaskClock() = default;
  // Called on the task's main thread for its pass-th wait (1 = the first).
  virtual void wait(ProgramTask& task, std::uint32_t pass, std::uint16_t ticks) = 0;
  // What makes the programs take turns, for a clock whose programs do (virtual
  // time); none for one whose programs run side by side.
  virtual Turns* turns() { return nullptr; }

 protected:
  // The bus time at which a wait of `ticks` that begins now ends.
  static BusTime wake_time(ProgramTask& task, std::uint16_t ticks);
  // A wait that ended: the bus has reached its wake time.
  static void pass_bus_time(ProgramTask& task, BusTime wake);
};

class TickClock : public TaskClock {
 public:
  static constexpr std::chrono::nanoseconds kDefaultTick = std::chrono::milliseconds(1);
  // So that a wait of 65535 ticks stays within the clock's range.
  static constexpr std::chrono::nanoseconds kMaxTick = std::chrono::seconds(60);
  // Throws std::invalid_argument for a tick over kMaxTick or below 0.
  explicit TickClock(std::chrono::nanoseconds tick = kDefaultTick);
  void wait(ProgramTask& task, std::uint32_t pass, std::uint16_t ticks) override;

 private:
  std::chrono::nanoseconds tick_;
};

class ScriptedClock : public TaskClock {
 public:
  using Step = std::function<void(ProgramTask& task)>;
  // Runs `step` during the program's pass-th wait.
  void at(const std::string& program, std::uint32_t pass, Step step);
  // Stops the program during its pass-th wait (for programs without an end).
  void stop_at(const std::string& program, std::uint32_t pass);
  void wait(ProgramTask& task, std::uint32_t pass, std::uint16_t ticks) override;

 private:
  std::mutex mutex_;
  std::multimap<std::pair<std::string, std::uint32_t>, Step> steps_;
};

}  // namespace qx9
