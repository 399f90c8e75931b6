// The simulated QX9 controller, a whole machine of its own: its diagnostics, its
// segment and code tables, its port bus and boards, interrupt vectors, the
// operating system's services and the programs running on it. Two controllers
// share nothing; tests make a fresh one for each case.
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx9/boards/boards.h"
#include "qx9/dos/dos_system.h"
#include "qx9/machine/code_table.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/machine/port_bus.h"
#include "qx9/machine/segment_table.h"
#include "qx9/os/cgi_service.h"
#include "qx9/os/interrupt_vectors.h"
#include "qx9/os/native_executable.h"
#include "qx9/os/program_task.h"
#include "qx9/os/server_settings.h"
#include "qx9/os/task_clock.h"

namespace qx9 {

class Controller {
 public:
  // An empty sink says everything on stderr.
  explicit Controller(std::filesystem::path drive, std::unique_ptr<TaskClock> clock = std::make_unique<TickClock>(),
                      Diagnostics::Sink diagnostics = {});
  // Stops whatever still runs and waits for it.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  Diagnostics& diagnostics() { return diagnostics_; }
  SegmentTable& segments() { return segments_; }
  CodeTable& code() { return code_; }
  PortBus& bus() { return bus_; }
  Boards& boards() { return boards_; }
  InterruptVectors& vectors() { return vectors_; }
  CgiService& cgi() { return cgi_; }
  ServerSettings& settings() { return settings_; }
  TaskClock& clock() { return *clock_; }
  DosSystem& dos() { return dos_; }

  // Starts the program on its own task.
  ProgramTask& start(std::unique_ptr<Executable> executable, std::vector<std::string> arguments, ConsoleSink console);
  // A program linked into the simulator.
  ProgramTask& start(const std::string& name, MainRoutine main, std::vector<std::string> arguments,
                     ConsoleSink console);
  void stop_all();
  // stop_all, then waits until `until` for every task's end: those still running
  // then (a call that never returns holds its program; the launcher and the
  // scenarios leave such a controller to the process's end).
  std::vector<ProgramTask*> stop_all_by(ProgramTask::Clock::time_point until);
  // Every task started so far, in order.
  std::vector<ProgramTask*> tasks();
  // Calls `visit` with each task started so far, in order, allocating nothing.
  template <typename Visit>
  void for_each_task(Visit&& visit) {
    std::lock_guard lock(tasks_mutex_);
    for (ProgramTask& task : tasks_) visit(task);
  }

 private:
  Diagnostics diagnostics_;
  SegmentTable segments_;
  CodeTable code_;
  PortBus bus_;
  Boards boards_;
  InterruptVectors vectors_;
  ServerSettings settings_;
  CgiService cgi_;
  DosSystem dos_;
  std::unique_ptr<TaskClock> clock_;
  std::mutex tasks_mutex_;
  std::list<ProgramTask> tasks_;
};

}  // namespace qx9
