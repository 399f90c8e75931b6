// Programs taking turns, as one processor runs the tasks of its operating system:
// under `qx9 test` only one main routine runs at a time, so a scenario with
// several programs sees the same interleaving, and the same report, in every run.
//
// A main routine holds the turn until it waits (a task wait, a removal waiting for
// its calls) or ends, and offers it at each switch point: a port access, a service
// call, the end of a 16-bit slice. There the turn goes to the next runnable program
// in start order and comes back after each of the others had it. Programs woken at
// the same virtual time run in start order. Turns are handed out only once whoever
// drives the controller opens them, so every program has been started by then.
//
// CGI calls take no turns: a scenario makes its requests while every main routine
// waits. A task asked to stop takes no more turns; it runs on to its end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "qx9/machine/port_bus.h"

namespace qx9 {

class ProgramTask;

class Turns : public PortBus::AccessHook {
 public:
  // On the starter's thread, before the task's own starts: it comes after those
  // started before it.
  void enter(ProgramTask& task);
  // On the task's thread: waits for its first turn, before its main routine runs.
  void first_turn(ProgramTask& task);
  // Its main routine has ended: the turn goes on, for good.
  void leave(ProgramTask& task);
  // A switch point: the turn goes to the next runnable program, if there is one,
  // and this returns once it has come back.
  void pass(ProgramTask& task);
  // Whether another program waits for the turn: cheap enough to ask at each
  // 16-bit slice.
  bool wanted_by_others() const { return runnable_.load(std::memory_order_relaxed) > 1; }

  // The task begins to wait: the turn goes on.
  void wait_begins(ProgramTask& task);
  // Its wait has ended (woken by the clock, or by what it waited for): it waits
  // for the turn.
  void wait_ends(ProgramTask& task);
  // The clock's wake-ups at one time, all made runnable at once: the first in
  // start order runs first.
  void wake(const std::vector<ProgramTask*>& tasks);

  // From now on the turn is handed out.
  void open();
  // The task takes no more turns, and whoever waits for one looks again.
  void stopping(ProgramTask& task);

  // A port access on the accessing thread: a switch point of a main routine.
  void before_access() override;

 private:
  enum class State { kRunnable, kWaiting, kGone };
  struct Entry {
    ProgramTask* task;
    State state;
  };
  std::optional<std::size_t> index_of(const ProgramTask& task) const;
  // With mutex_ held: the turn to the next runnable after `from` (or the first in
  // start order), none when none is.
  void hand_on(std::optional<std::size_t> from);
  void set_state(Entry& entry, State state);
  void await_turn(std::unique_lock<std::mutex>& lock, std::size_t index);

  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::vector<Entry> entries_;  // in start order
  std::optional<std::size_t> holder_;
  bool open_ = false;
  std::atomic<int> runnable_{0};
};

}  // namespace qx9
