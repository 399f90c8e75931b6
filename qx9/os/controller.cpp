#include "qx9/os/controller.h"

#include "qx9/os/os_services.h"

namespace qx9 {

Controller::Controller(std::filesystem::path drive, std::unique_ptr<TaskClock> clock)
    : settings_(std::move(drive)), cgi_(settings_), clock_(std::move(clock)) {
  boards_.attach(bus_);
  install_os_services(vectors_);
}

Controller::~Controller() {
  stop_all();
  std::lock_guard lock(tasks_mutex_);
  for (ProgramTask& task : tasks_) task.join();
}

ProgramTask& Controller::start(ProgramImage image, std::vector<std::string> arguments, ConsoleSink console) {
  std::lock_guard lock(tasks_mutex_);
  ProgramTask& task = tasks_.emplace_back(*this, std::move(image), std::move(arguments), std::move(console));
  task.start();
  return task;
}

void Controller::stop_all() {
  std::lock_guard lock(tasks_mutex_);
  for (ProgramTask& task : tasks_) task.request_stop();
}

}  // namespace qx9
