// The deadline of each program's call in progress, kept by the process's one
// deadline watch: a call that has not returned within it is said, with where it
// is, and its program's calls are answered 503 until it returns. A program's
// call deadline is held with the program (DeadlineWatch::hold(&task)), and so is
// the deadline of the request it serves.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "qx9/http/deadline_watch.h"
#include "qx9/os/controller.h"

namespace qx9 {

class CallDeadlines {
 public:
  CallDeadlines(Controller& controller, std::chrono::milliseconds deadline)
      : controller_(controller), deadline_(deadline) {}
  CallDeadlines(const CallDeadlines&) = delete;
  CallDeadlines& operator=(const CallDeadlines&) = delete;

  std::chrono::milliseconds deadline() const { return deadline_; }

  // Around one call of a program's function.
  class Guard {
   public:
    Guard(CallDeadlines& deadlines, ProgramTask& task);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    DeadlineWatch::Slot& slot_;
  };

 private:
  struct Watched {
    Watched(CallDeadlines& owner, ProgramTask& program);
    CallDeadlines& deadlines;
    ProgramTask& task;
    DeadlineWatch::Slot slot;
  };
  static void on_due(void* watched);
  DeadlineWatch::Slot& slot_of(ProgramTask& task);

  Controller& controller_;
  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  // One for each program called, for the gateway's life.
  std::map<const ProgramTask*, std::unique_ptr<Watched>> watched_;
};

}  // namespace qx9
