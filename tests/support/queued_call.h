// A test's or a benchmark's own call of a program, made where its CGI calls run:
// queued for it, then waited for.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "qx9/os/program_task.h"

namespace qx9::testing {

// Runs `work` as one of the program's calls and returns once it has run; rethrows
// what it threw, or std::runtime_error when the program ends first.
inline void run_call_and_wait(ProgramTask& task, const std::function<void()>& work) {
  struct Waiter {
    ProgramTask& task;
    const std::function<void()>& work;
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::exception_ptr failure;
  } waiter{task, work, {}, {}, false, nullptr};
  // One pointer: the queued call fits in the function object, nothing is allocated.
  task.queue_call([at = &waiter](bool runs) {
    std::exception_ptr failure;
    if (!runs) {
      failure = std::make_exception_ptr(std::runtime_error(at->task.name() + " has ended"));
    } else {
      try {
        at->work();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::lock_guard lock(at->mutex);
    at->failure = failure;
    at->done = true;
    at->done_signal.notify_all();
  });
  std::unique_lock lock(waiter.mutex);
  waiter.done_signal.wait(lock, [&] { return waiter.done; });
  if (waiter.failure) std::rethrow_exception(waiter.failure);
}

}  // namespace qx9::testing
