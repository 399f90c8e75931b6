#include "qx9/os/program_task.h"

#include <exception>

#include "qx9/machine/diagnostics.h"
#include "qx9/os/controller.h"

namespace qx9 {
namespace {

thread_local ProgramTask* current_task = nullptr;

}  // namespace

ProgramTask::ProgramTask(Controller& controller, ProgramImage image, std::vector<std::string> arguments,
                         ConsoleSink console)
    : controller_(controller),
      image_(std::move(image)),
      arguments_(std::move(arguments)),
      console_(std::move(console)),
      heap_(image_.name) {}

ProgramTask::~ProgramTask() {
  request_stop();
  join();
}

ProgramTask* ProgramTask::current() { return current_task; }

ProgramTask::Scope::Scope(ProgramTask& task) : previous_(current_task) { current_task = &task; }
ProgramTask::Scope::~Scope() { current_task = previous_; }

void ProgramTask::start() {
  startup_vectors_ = controller_.vectors().snapshot();
  thread_ = std::thread([this] { run(); });
}

int ProgramTask::join() {
  if (thread_.joinable()) thread_.join();
  return exit_value_;
}

void ProgramTask::request_stop() {
  std::lock_guard lock(sleep_mutex_);
  stop_ = true;
  sleep_wakeup_.notify_all();
}

void ProgramTask::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(sleep_mutex_);
  sleep_wakeup_.wait_for(lock, duration, [this] { return stop_.load(); });
  if (stop_) throw TaskStopped{};
}

void ProgramTask::run() {
  main_thread_id_ = std::this_thread::get_id();
  Scope scope(*this);
  exit_value_ = run_main();
  clean_up();
  finished_ = true;
}

int ProgramTask::run_main() {
  // As DOS passes it: one command tail, which the run time splits at blanks and
  // control characters, without quoting.
  std::string tail;
  for (const std::string& argument : arguments_) tail += " " + argument;
  std::vector<std::string> words{image_.name};
  for (std::size_t i = 0; i < tail.size();) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 0x20) ++i;
    const std::size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 0x20) ++i;
    if (i > start) words.push_back(tail.substr(start, i - start));
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  try {
    return image_.main(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const ProgramEnded& end) {
    return end.exit_value;
  } catch (const TaskStopped&) {
    run_exit_procedure();
    return kStoppedExitValue;
  } catch (const std::exception& fault) {
    diagnostic(name() + ": ended by " + fault.what());
    return kFaultExitValue;
  }
}

// A program stopped from outside still runs its exit procedure, as DOS runs a
// program's exit chain when Ctrl-Break ends it.
void ProgramTask::run_exit_procedure() {
  const std::function<void()> procedure = std::exchange(exit_procedure_, nullptr);
  if (!procedure) return;
  try {
    procedure();
  } catch (const ProgramEnded&) {
  } catch (const TaskStopped&) {
  } catch (const std::exception& fault) {
    diagnostic(name() + ": exit procedure ended by " + fault.what());
  }
}

void ProgramTask::clean_up() {
  // No entry outlives its program. A program stopped from outside had no chance
  // to remove its own: that is no mistake of the program's.
  for (const std::string& path : controller_.cgi().remove_all_of(*this)) {
    if (exit_value_ != kStoppedExitValue) diagnostic(name() + " ended with \"" + path + "\" still installed; removed");
  }
  const auto [blocks, bytes] = heap_.release_all();
  if (blocks != 0)
    diagnostic(name() + ": " + std::to_string(blocks) + " heap block(s) of " + std::to_string(bytes) +
               " bytes not freed at program end");
}

}  // namespace qx9
