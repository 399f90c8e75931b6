#include "qx9/os/virtual_clock.h"

#include <algorithm>
#include <vector>

#include "qx9/os/controller.h"
#include "qx9/os/program_task.h"

namespace qx9 {
namespace {

// A program's end is not told to the clock: it looks again this often while some
// program runs.
constexpr std::chrono::milliseconds kLookAgain{1};

}  // namespace

void VirtualClock::wait(ProgramTask& task, std::uint32_t, std::uint16_t ticks) {
  const BusTime wake = wake_time(task, ticks);
  {
    std::lock_guard lock(mutex_);
    sleepers_.insert_or_assign(&task, Sleeper{wake});
  }
  changed_.notify_all();
  // A stop ends the wait by an exception: the program waits no more either way.
  struct Leave {
    VirtualClock& clock;
    ProgramTask& task;
    ~Leave() {
      {
        std::lock_guard lock(clock.mutex_);
        clock.sleepers_.erase(&task);
      }
      clock.changed_.notify_all();
    }
  } leave{*this, task};
  task.block(
      [&] {
        std::lock_guard lock(mutex_);
        return sleepers_.at(&task).released;
      },
      std::nullopt);
}

VirtualClock::Outcome VirtualClock::settle(Controller& controller, const Bound& bound) {
  return drive(controller, nullptr, std::nullopt, false, bound);
}

VirtualClock::Outcome VirtualClock::advance_to(Controller& controller, BusTime until, const Bound& bound) {
  return drive(controller, nullptr, until, true, bound);
}

VirtualClock::Outcome VirtualClock::run_until(Controller& controller, const std::function<bool()>& done,
                                              const Bound& bound) {
  return drive(controller, done, std::nullopt, true, bound);
}

void VirtualClock::notify() { changed_.notify_all(); }

void VirtualClock::input_wait_began(ProgramTask& task) {
  {
    std::lock_guard lock(mutex_);
    const bool main_routine = ProgramTask::current_role() == ProgramTask::Role::kMainRoutine;
    input_waiters_.insert_or_assign(&task, main_routine);
    if (main_routine) turns_.wait_begins(task);
  }
  changed_.notify_all();
}

void VirtualClock::input_wait_ended(ProgramTask& task) {
  {
    std::lock_guard lock(mutex_);
    const auto waiter = input_waiters_.find(&task);
    if (waiter != input_waiters_.end() && waiter->second) turns_.wake({&task});
    if (waiter != input_waiters_.end()) input_waiters_.erase(waiter);
  }
  changed_.notify_all();
}

bool VirtualClock::waits(ProgramTask& task) {
  std::lock_guard lock(mutex_);
  const auto sleeper = sleepers_.find(&task);
  return input_waiters_.contains(&task) || (sleeper != sleepers_.end() && !sleeper->second.released);
}

bool VirtualClock::all_waiting(const std::vector<ProgramTask*>& tasks) {
  for (ProgramTask* task : tasks) {
    if (task->finished() || input_waiters_.contains(task)) continue;
    const auto sleeper = sleepers_.find(task);
    if (sleeper == sleepers_.end() || sleeper->second.released) return false;
  }
  return true;
}

VirtualClock::Outcome VirtualClock::drive(Controller& controller, const std::function<bool()>& done,
                                          std::optional<BusTime> until, bool jump, const Bound& bound) {
  PortBus& bus = controller.bus();
  turns_.open();
  for (;;) {
    if (done && done()) return Outcome::kDone;
    if (bound.interrupt.stop_requested()) return Outcome::kInterrupted;
    if (HostClock::now() >= bound.deadline) return Outcome::kTimedOut;
    // Taken before the clock's lock: a stop holds the controller's list while it
    // wakes tasks, whose waits look at the clock.
    const std::vector<ProgramTask*> tasks = controller.tasks();
    std::vector<ProgramTask*> woken;
    {
      std::unique_lock lock(mutex_);
      if (!all_waiting(tasks)) {
        changed_.wait_until(lock, bound.interrupt, std::min(bound.deadline, HostClock::now() + kLookAgain),
                            [] { return false; });
        continue;
      }
      if (!jump) return Outcome::kDone;
      std::optional<BusTime> next;
      for (const auto& [task, sleeper] : sleepers_) {
        if (!sleeper.released && (!next || sleeper.wake < *next)) next = sleeper.wake;
      }
      if (until && (!next || *next > *until)) {
        bus.advance_to(*until);
        return Outcome::kDone;
      }
      if (!next) break;  // nothing to wake
      bus.advance_to(*next);
      const BusTime now = bus.now();
      for (auto& [task, sleeper] : sleepers_) {
        if (sleeper.released || sleeper.wake > now) continue;
        sleeper.released = true;
        woken.push_back(task);
      }
      turns_.wake(woken);
    }
    for (ProgramTask* task : woken) task->wake();
  }
  // Unless the last program ended after `done()` was asked.
  return done && done() ? Outcome::kDone : Outcome::kStill;
}

}  // namespace qx9
