// A fresh controller with one program on it, held in the first pass of its service
// loop (its entries installed, its main routine waiting) for as long as the
// benchmark serves it; what the simulator says meanwhile is kept.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx9/gateway/cgi_gateway.h"
#include "qx9/os/controller.h"

namespace qx9::bench {

class ProgramOnController {
 public:
  // Throws when the program is not linked or does not reach its service loop.
  explicit ProgramOnController(const std::string& program);
  // The same for a program from outside: a 16-bit executable.
  explicit ProgramOnController(std::unique_ptr<Executable> executable);
  ~ProgramOnController();
  ProgramOnController(const ProgramOnController&) = delete;
  ProgramOnController& operator=(const ProgramOnController&) = delete;

  Controller& controller() { return *controller_; }
  ProgramTask& task() { return *task_; }
  const CgiGateway& gateway() const { return gateway_; }
  std::vector<std::string> said() const;

 private:
  class FirstPassClock;
  ProgramOnController();
  void start(std::unique_ptr<Executable> executable);

  mutable std::mutex said_mutex_;
  std::vector<std::string> said_;
  FirstPassClock* clock_ = nullptr;  // owned by the controller
  std::unique_ptr<Controller> controller_;
  CgiGateway gateway_;
  ProgramTask* task_ = nullptr;
};

}  // namespace qx9::bench
