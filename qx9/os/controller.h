// The simulated QX9 controller: its port bus and boards, interrupt vectors, the
// operating system's services and the programs running on it. One at a time per
// process; tests make a fresh one for each case.
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx9/boards/boards.h"
#include "qx9/machine/port_bus.h"
#include "qx9/os/cgi_service.h"
#include "qx9/os/interrupt_vectors.h"
#include "qx9/os/program_task.h"
#include "qx9/os/server_settings.h"
#include "qx9/os/task_clock.h"

namespace qx9 {

class Controller {
 public:
  explicit Controller(std::filesystem::path drive, std::unique_ptr<TaskClock> clock = std::make_unique<TickClock>());
  // Stops whatever still runs and waits for it.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  PortBus& bus() { return bus_; }
  Boards& boards() { return boards_; }
  InterruptVectors& vectors() { return vectors_; }
  CgiService& cgi() { return cgi_; }
  ServerSettings& settings() { return settings_; }
  TaskClock& clock() { return *clock_; }

  // Starts the program on its own task.
  ProgramTask& start(ProgramImage image, std::vector<std::string> arguments, ConsoleSink console);
  void stop_all();

 private:
  PortBus bus_;
  Boards boards_;
  InterruptVectors vectors_;
  ServerSettings settings_;
  CgiService cgi_;
  std::unique_ptr<TaskClock> clock_;
  std::mutex tasks_mutex_;
  std::list<ProgramTask> tasks_;
};

}  // namespace qx9
