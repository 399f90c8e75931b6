// What the simulator says, kept for a test to read back.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/machine/diagnostics.h"
#include "tests/support/await.h"

namespace qx9::testing {

class CapturedDiagnostics {
 public:
  Diagnostics::Sink sink() {
    return [this](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      Heard::something();
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A Diagnostics that keeps what it is told.
struct Said {
  CapturedDiagnostics captured;
  Diagnostics diagnostics{captured.sink()};
  std::vector<std::string> lines() const { return captured.lines(); }
};

}  // namespace qx9::testing
