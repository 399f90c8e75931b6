// The controller's DOS, shared by the programs running on it: the flash drive,
// the clock, where console input comes from, and the log of calls.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "qx9/dos/console_input.h"
#include "qx9/dos/dos_call_log.h"
#include "qx9/dos/dos_clock.h"
#include "qx9/dos/dos_drive.h"

namespace qx9 {

class DosSystem {
 public:
  explicit DosSystem(const std::filesystem::path& drive)
      : drive_(drive, clock_), input_(ConsoleInput::from_text({})) {}

  DosDrive& drive() { return drive_; }
  DosClock& clock() { return clock_; }
  // Kept while the calls are traced (dos_call_lines.h).
  DosCallLog& call_log() { return call_log_; }
  // The programs started from now on read this (nothing, at first).
  void set_console_input(std::shared_ptr<ConsoleInput> input) {
    std::lock_guard lock(mutex_);
    input_ = std::move(input);
  }
  std::shared_ptr<ConsoleInput> console_input() {
    std::lock_guard lock(mutex_);
    return input_;
  }

 private:
  DosClock clock_;
  DosDrive drive_;
  std::mutex mutex_;
  std::shared_ptr<ConsoleInput> input_;
  DosCallLog call_log_;
};

}  // namespace qx9
