// Virtual time for scenarios: a task wait takes no host time at all. It ends when
// whoever drives the controller lets the clock reach its wake-up: with advance_to(),
// or with run_until(), which jumps to the next wake-up each time every program
// waits, as an emulator's clock does while its CPU is idle. Between those calls time
// stands still, so a request made then comes during a known pass of each program.
//
// The clock's time is the bus time: a wait of BX ticks ends when the bus reaches
// the time it began plus BX chip ticks. The clock knows which programs wait (it
// sees each wait begin and end); a program that runs, or has not yet reached its
// first wait, holds time still until it waits or ends. Its programs take turns
// (turns.h), so what they do in between is in the same order in every run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "qx9/os/task_clock.h"
#include "qx9/os/turns.h"

namespace qx9 {

class Controller;

class VirtualClock : public TaskClock {
 public:
  using HostClock = std::chrono::steady_clock;
  enum class Outcome {
    kDone,         // what was asked for happened
    kTimedOut,     // the host deadline passed first
    kStill,        // every program has ended or waits for nothing to come
    kInterrupted,  // whoever drives was asked to stop first
  };
  // When a drive gives up: its host deadline, or a stop asked of `interrupt`.
  struct Bound {
    Bound(HostClock::time_point at, std::stop_token stop = {}) : deadline(at), interrupt(std::move(stop)) {}
    HostClock::time_point deadline;
    std::stop_token interrupt;
  };

  void wait(ProgramTask& task, std::uint32_t pass, std::uint16_t ticks) override;
  // Its programs take turns, from the first time it lets time run.
  Turns* turns() override { return &turns_; }

  // Waits until every program of `controller` waits or has ended; time stands still.
  Outcome settle(Controller& controller, const Bound& bound);
  // Lets bus time pass up to `until`, wake-up by wake-up; returns once every
  // program waits for a later time (or has ended) and the bus is at `until`.
  Outcome advance_to(Controller& controller, BusTime until, const Bound& bound);
  // Lets time pass, wake-up by wake-up, until `done()` holds (it is asked again
  // after each notify() and whenever a program waits or wakes).
  Outcome run_until(Controller& controller, const std::function<bool()>& done, const Bound& bound);
  // Something `done()` looks at may have changed (a console write, say).
  void notify();
  // A task that waits for console input holds time still no more than one in a
  // task wait; it has no wake-up of its own, so only its input ends that wait.
  // A main routine gives its turn meanwhile, and has it back once its input came,
  // as the others wait then. Began on the task's thread, ended on the giver's.
  void input_wait_began(ProgramTask& task);
  void input_wait_ended(ProgramTask& task);
  // Whether the task waits (for time or for input) rather than runs.
  bool waits(ProgramTask& task);

 private:
  struct Sleeper {
    BusTime wake;
    bool released = false;
  };
  Outcome drive(Controller& controller, const std::function<bool()>& done, std::optional<BusTime> until,
                bool jump, const Bound& bound);
  bool all_waiting(const std::vector<ProgramTask*>& tasks);  // with mutex_ held

  Turns turns_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<ProgramTask*, Sleeper> sleepers_;
  std::map<ProgramTask*, bool> input_waiters_;  // whether its main routine waits
};

}  // namespace qx9
