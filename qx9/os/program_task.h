// A program task: one started program with its main routine on its own thread, its
// console, its far heap and the run-time state its start-up saved.
//
// The web server calls a program's CGI functions on its own threads; while it does,
// it holds the program's call lock (one call at a time per program) and makes the
// program the current task of that thread, so the run time finds the right console,
// heap and controller.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qx9/machine/code_table.h"
#include "qx9/os/far_heap.h"
#include "qx9/runtime/program_registry.h"

namespace qx9 {

class Controller;

using ConsoleSink = std::function<void(std::string_view bytes)>;

struct ProgramImage {
  std::string name;
  MainRoutine main;
};

// Thrown through a program's main routine to end it (DOS function 0x4C).
struct ProgramEnded {
  int exit_value;
};
// Thrown out of a task wait when the task has been asked to stop.
struct TaskStopped {};

class ProgramTask {
 public:
  // Exit value of a program stopped from outside (as after Ctrl-C) and of one
  // ended by a fault in its main routine.
  static constexpr int kStoppedExitValue = 130;
  static constexpr int kFaultExitValue = 255;

  ProgramTask(Controller& controller, ProgramImage image, std::vector<std::string> arguments,
              ConsoleSink console);
  ~ProgramTask();
  ProgramTask(const ProgramTask&) = delete;
  ProgramTask& operator=(const ProgramTask&) = delete;

  void start();
  // Blocks until the program has ended; its exit value.
  int join();
  // Whether it has ended (join then returns at once).
  bool finished() const { return finished_.load(); }
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Sleeps for the duration or until a stop is requested; throws TaskStopped then.
  void sleep_for(std::chrono::nanoseconds duration);

  const std::string& name() const { return image_.name; }
  Controller& controller() const { return controller_; }
  FarHeap& heap() { return heap_; }
  void write_console(std::string_view bytes) const { console_(bytes); }
  std::mutex& call_lock() { return call_lock_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_id_; }
  // Task waits made so far; the service loop makes one per pass.
  std::uint32_t count_wait() { return ++waits_; }
  std::uint32_t waits() const { return waits_.load(); }

  // The interrupt vectors as the program found them at start-up.
  const std::array<FarCode, 256>& startup_vectors() const { return startup_vectors_; }
  // The processor's interrupt flag as the program's code last set it.
  bool interrupts_enabled() const { return interrupts_enabled_.load(); }
  void set_interrupts_enabled(bool enabled) { interrupts_enabled_ = enabled; }
  // The run time's exit procedure, run once by a halt.
  std::function<void()>& exit_procedure() { return exit_procedure_; }

  // The task whose code runs on this thread (null outside any program).
  static ProgramTask* current();
  class Scope {
   public:
    explicit Scope(ProgramTask& task);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ProgramTask* previous_;
  };

 private:
  void run();
  int run_main();
  void run_exit_procedure();
  void clean_up();

  Controller& controller_;
  ProgramImage image_;
  std::vector<std::string> arguments_;
  ConsoleSink console_;
  FarHeap heap_;
  std::mutex call_lock_;
  std::thread thread_;
  std::thread::id main_thread_id_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint32_t> waits_{0};
  std::atomic<bool> interrupts_enabled_{true};
  int exit_value_ = 0;
  std::mutex sleep_mutex_;
  std::condition_variable sleep_wakeup_;
  std::array<FarCode, 256> startup_vectors_{};
  std::function<void()> exit_procedure_;
};

}  // namespace qx9
