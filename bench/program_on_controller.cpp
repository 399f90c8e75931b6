/*
 * Builds a controller around a clock that parks the program at its first task wait, then blocks
 * the constructing thread until that wait is reached. From then on the gateway can be called while
 * the main routine stays put.
 */
#include "bench/program_on_controller.h"

#include <chrono>
#include <stdexcept>

#include "qx9/runtime/program_registry.h"

namespace qx9::bench {
namespace {

// Far longer than a start-up takes, even under a sanitizer.
constexpr std::chrono::seconds kStartBound{30};

}  // namespace

// Keeps the program in its first task wait until it is stopped, so a program with
// a pass limit never ends while it is measured.
class ProgramOnController::FirstPassClock : public TaskClock {
 public:
  void wait(ProgramTask& task, std::uint32_t, std::uint16_t) override {
    {
      // Released before the block below; held through it, the mutex would keep wait_for_first_pass
      // from ever returning.
      std::lock_guard lock(mutex_);
      waiting_ = true;
    }
    waiting_changed_.notify_all();
    task.block([] { return false; }, std::nullopt);
  }
  bool wait_for_first_pass() {
    std::unique_lock lock(mutex_);
    // The predicate covers a program that began waiting before this call; false means the bound
    // passed first.
    return waiting_changed_.wait_for(lock, kStartBound, [this] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable waiting_changed_;
  bool waiting_ = false;
};

// Relies on member order: said_mutex_, said_ and clock_ are declared before controller_, so the
// lambda's assignment to clock_ is not overwritten by its null default.
ProgramOnController::ProgramOnController()
    : controller_([this] {
        auto clock = std::make_unique<FirstPassClock>();
        clock_ = clock.get();
        return std::make_unique<Controller>(QX9_SOURCE_DIR "/drive", std::move(clock), [this](std::string_view line) {
          std::lock_guard lock(said_mutex_);
          said_.emplace_back(line);
        });
      }()),
      gateway_(*controller_) {}

ProgramOnController::ProgramOnController(const std::string& program) : ProgramOnController() {
  const ProgramEntry* entry = find_program(program);
  if (entry == nullptr) throw std::invalid_argument(program + " is not linked");
  start(std::make_unique<NativeExecutable>(entry->name, entry->main, controller_->segments(), controller_->code()));
}

ProgramOnController::ProgramOnController(std::unique_ptr<Executable> executable) : ProgramOnController() {
  start(std::move(executable));
}

void ProgramOnController::start(std::unique_ptr<Executable> executable) {
  const std::string name = executable->name();
  task_ = &controller_->start(std::move(executable), {}, [](std::string_view) {});
  // The delegated constructor has already finished, so this throw still runs the destructor and
  // stops the program.
  if (!clock_->wait_for_first_pass()) throw std::runtime_error(name + " did not reach its service loop");
}

// Stops the program while the clock, the gateway and the message list it may use still exist.
ProgramOnController::~ProgramOnController() { controller_->stop_all(); }

std::vector<std::string> ProgramOnController::said() const {
  std::lock_guard lock(said_mutex_);
  return said_;
}

}  // namespace qx9::bench
