/*
 * Wires one machine together and runs its programs as tasks in a list under one mutex. Starting
 * appends to the list, and nothing takes a task out before the controller goes. Stopping is a
 * request to each task, then a wait.
 */
#include "qx9/os/controller.h"

#include "qx9/os/os_services.h"
#include "qx9/os/turns.h"

namespace qx9 {

Controller::Controller(std::filesystem::path drive, std::unique_ptr<TaskClock> clock, Diagnostics::Sink diagnostics)
    : diagnostics_(std::move(diagnostics)),
      bus_(diagnostics_),
      vectors_(code_),
      settings_(std::move(drive)),
      cgi_(settings_, diagnostics_),
      dos_(settings_.drive()),
      clock_(std::move(clock)) {
  boards_.attach(bus_);
  install_os_services(vectors_, code_);
  // Null for a clock without turns: the bus then gets no hook.
  if (Turns* turns = clock_->turns()) bus_.set_access_hook(turns);
}

Controller::~Controller() {
  // Before the lock, as stop_all takes the same non-recursive mutex.
  stop_all();
  std::lock_guard lock(tasks_mutex_);
  for (ProgramTask& task : tasks_) task.join();
}

ProgramTask& Controller::start(std::unique_ptr<Executable> executable, std::vector<std::string> arguments,
                               ConsoleSink console) {
  std::lock_guard lock(tasks_mutex_);
  // List elements never move, so the returned reference survives later starts.
  ProgramTask& task = tasks_.emplace_back(*this, std::move(executable), std::move(arguments), std::move(console));
  task.start();
  return task;
}

ProgramTask& Controller::start(const std::string& name, MainRoutine main, std::vector<std::string> arguments,
                               ConsoleSink console) {
  return start(std::make_unique<NativeExecutable>(name, main, segments_, code_), std::move(arguments),
               std::move(console));
}

void Controller::stop_all() {
  std::lock_guard lock(tasks_mutex_);
  for (ProgramTask& task : tasks_) task.request_stop();
}

std::vector<ProgramTask*> Controller::stop_all_by(ProgramTask::Clock::time_point until) {
  stop_all();
  std::vector<ProgramTask*> running;
  // A copy, so the mutex is free during the waits. They share one deadline: three stuck tasks with
  // 2 s left take about 2 s, not 6.
  for (ProgramTask* task : tasks()) {
    if (!task->await_end({}, until)) running.push_back(task);
  }
  return running;
}

std::vector<ProgramTask*> Controller::tasks() {
  std::lock_guard lock(tasks_mutex_);
  std::vector<ProgramTask*> all;
  for (ProgramTask& task : tasks_) all.push_back(&task);
  return all;
}

}  // namespace qx9
