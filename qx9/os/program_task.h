// A program task: one started program with its main routine on its own thread, its
// console, its far heap and the run-time state its start-up saved.
//
// A program's CGI calls are one at a time (call_lock()) and may come at any moment
// beside its main routine. A native program's functions run on a web server's
// thread when the program is free, else on the program's call thread; a 16-bit
// program's on its own thread, between two slices of its main routine or during
// one of its service calls. Either way the code runs inside a Scope, so the run
// time finds the right console, heap, memory and controller, and knows a CGI call
// from the main routine.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qx9/dos/dos_caller.h"
#include "qx9/dos/dos_process.h"
#include "qx9/machine/code_table.h"
#include "qx9/os/call_lock.h"
#include "qx9/os/executable.h"
#include "qx9/os/far_heap.h"
#include "qx9/os/ring_queue.h"
#include "qx9/os/server_settings.h"

namespace qx9 {

class Controller;
class Turns;

using ConsoleSink = std::function<void(std::string_view bytes)>;

// Thrown through a program's main routine to end it (DOS function 0x4C).
struct ProgramEnded {
  int exit_value;
};
// Thrown out of a wait of the main routine when the task has been asked to stop.
struct TaskStopped {};

class ProgramTask final : public DosCaller {
 public:
  // Exit value of a program stopped from outside (as after Ctrl-C) and of one
  // ended by a fault in its main routine.
  static constexpr int kStoppedExitValue = 130;
  static constexpr int kFaultExitValue = 255;

  enum class State { kRunning, kEnded, kStopped };

  ProgramTask(Controller& controller, std::unique_ptr<Executable> executable, std::vector<std::string> arguments,
              ConsoleSink console);
  ~ProgramTask();
  ProgramTask(const ProgramTask&) = delete;
  ProgramTask& operator=(const ProgramTask&) = delete;

  void start();
  // Blocks until the program has ended; its exit value.
  int join();
  // Whether it has ended (join then returns at once).
  bool finished() const { return finished_.load(); }
  // Blocks until it has ended (true), `interrupt` is asked to stop, or `until`
  // passes. A program that cannot be stopped is left running, never joined.
  bool await_end(std::stop_token interrupt, std::optional<std::chrono::steady_clock::time_point> until = {});
  // For one that does not end: the routine that holds it, and where a 16-bit one
  // is and what it last asked of the OS ("its main routine at 1404:0105 after INT
  // 21h (AH=0Bh)", "a call of Stall").
  std::string busy_with() const;
  State state() const;
  // Once finished(): what join() gives.
  int exit_value() const { return exit_value_.load(); }
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Once a stop is asked for: throws TaskStopped out of the main routine, and
  // CgiCallFault out of a call, which its request then answers.
  void check_stop() const;
  // The same at a native program's service calls and port accesses, but for its
  // exit procedure, which runs after a stop and may still call the OS.
  void stop_point() const {
    if (!ending_.load(std::memory_order_relaxed)) check_stop();
  }
  // A switch point of the main routine (a service call, the end of a 16-bit
  // slice): under qx9 test another program may run now.
  void offer_turn();
  // Whether another program waits for this one's turn (qx9 test only).
  bool turn_wanted() const;

  // Blocks the main routine until `done()` holds or the deadline passes, running
  // the calls queued for it meanwhile when its calls run on its own thread;
  // wake() makes it look again. Throws
  // TaskStopped when a stop is requested, unless `stoppable` is false.
  using Clock = std::chrono::steady_clock;
  void block(const std::function<bool()>& done, std::optional<Clock::time_point> deadline, bool stoppable = true);
  void wake();
  // A CGI call to be run later: called with true to run it, or with false when the
  // program ends before it could.
  using QueuedCall = std::function<void(bool runs)>;
  // Queues the call where this program's calls run and returns at once.
  void queue_call(QueuedCall call);
  // What a main routine whose calls run on its own thread does at each service
  // call and between two slices: runs the queued calls. Inside a call it runs
  // none: a queued call waits for the end of the one in progress, never nested.
  void run_queued_calls();
  // Whether a call waits for run_queued_calls(); cheap enough to ask between two
  // slices of a main routine that makes no service call.
  bool calls_queued() const { return calls_queued_.load(std::memory_order_relaxed); }

  const std::string& name() const override { return executable_->name(); }
  Controller& controller() const { return controller_; }
  Executable& executable() const { return *executable_; }
  Memory& memory() const override { return executable_->memory(); }
  FarHeap& heap() { return heap_; }
  // What DOS keeps for the program: handles, current directory, DTA, console input.
  DosProcess& dos() override { return dos_; }
  DosSystem& dos_system() override;
  Diagnostics& diagnostics() override;
  void write_console(std::string_view bytes) const override { console_(bytes); }
  // Runs the queued calls; TaskStopped when a stop is requested.
  void serve_while_waiting() override;
  // ProgramEnded through the main routine; a CGI call has no program to end.
  [[noreturn]] void end_program(int exit_value) override;
  CallLock& call_lock() { return call_lock_; }

  // The call in progress, for its deadline: when it began (none: the epoch) and
  // what it calls. A call past its deadline is overdue until it returns.
  void call_began(const CgiFunction& function);
  void call_ended();
  Clock::time_point call_began_at() const {
    return Clock::time_point(Clock::duration(call_began_at_.load(std::memory_order_acquire)));
  }
  const CgiFunction* call_function() const { return call_function_.load(std::memory_order_relaxed); }
  // True when this marked the call overdue, false when it already was or has
  // returned meanwhile.
  bool mark_call_overdue(Clock::time_point began);
  bool call_overdue() const { return call_overdue_.load(std::memory_order_relaxed); }
  // Task waits made so far; the service loop makes one per pass.
  std::uint32_t count_wait() { return ++waits_; }
  std::uint32_t waits() const { return waits_.load(); }

  // The copy of a server setting this program was last shown.
  ServerSettings::Copy& shown_setting(ServerSettings::Name name) {
    return shown_settings_[name == ServerSettings::Name::kMainPage ? 0 : 1];
  }

  // The interrupt vectors as the program found them at start-up.
  const std::array<FarCode, 256>& startup_vectors() const { return startup_vectors_; }
  // The processor's interrupt flag as the program's code last set it.
  bool interrupts_enabled() const { return interrupts_enabled_.load(); }
  void set_interrupts_enabled(bool enabled) { interrupts_enabled_ = enabled; }
  // The run time's exit procedure, run once by a halt.
  std::function<void()>& exit_procedure() { return exit_procedure_; }

  // Who runs a program's code on a thread.
  enum class Role { kMainRoutine, kCgiCall };
  class Scope {
   public:
    Scope(ProgramTask& task, Role role);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ProgramTask* previous_task_;
    Role previous_role_;
    SegmentTable::Scope segments_;
  };
  // The task whose code runs on this thread (null outside any program), and in
  // which role.
  static ProgramTask* current();
  static Role current_role();

 private:
  void run();
  int run_main();
  void run_exit_procedure();
  void clean_up();

  Controller& controller_;
  std::unique_ptr<Executable> executable_;
  std::vector<std::string> arguments_;
  ConsoleSink console_;
  FarHeap heap_;
  DosProcess dos_;
  CallLock call_lock_;
  std::thread thread_;
  Turns* turns_;  // null when programs run side by side
  std::atomic<bool> stop_{false};
  std::atomic<bool> ending_{false};  // its exit procedure runs after a stop
  std::atomic<bool> finished_{false};
  std::mutex end_mutex_;
  std::condition_variable_any end_signal_;
  std::atomic<std::uint32_t> waits_{0};
  std::atomic<bool> interrupts_enabled_{true};
  std::atomic<int> exit_value_{0};
  std::array<FarCode, 256> startup_vectors_{};
  std::array<ServerSettings::Copy, 2> shown_settings_{};
  std::function<void()> exit_procedure_;

  void serve_calls_off_the_main_thread();
  void refuse_queued_calls();

  std::mutex wait_mutex_;
  std::condition_variable wakeup_;
  RingQueue<QueuedCall> queued_calls_;
  std::atomic<bool> calls_queued_{false};
  bool accepting_calls_ = true;
  // Where a native program's calls run when the server could not run them at once.
  std::thread call_thread_;
  std::condition_variable call_thread_wakeup_;
  std::atomic<Clock::rep> call_began_at_{0};
  std::atomic<const CgiFunction*> call_function_{nullptr};
  std::atomic<bool> call_overdue_{false};
};

}  // namespace qx9
