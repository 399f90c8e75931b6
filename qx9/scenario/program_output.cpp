/*
 * Stores console text and diagnostic lines under one mutex; written and said call changed_ only
 * after letting it go, so a callback may read back without a deadlock.
 */
#include "qx9/scenario/program_output.h"

#include <algorithm>

namespace qx9::scenario {

void ProgramOutput::written(const std::string& program, std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    consoles_.at(program).append(bytes);
  }
  changed_();
}

void ProgramOutput::said(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    diagnostics_.emplace_back(line);
  }
  changed_();
}

std::string ProgramOutput::console(const std::string& program) {
  std::lock_guard lock(mutex_);
  return consoles_.at(program);
}

std::vector<std::string> ProgramOutput::diagnostics_since(std::size_t first) {
  std::lock_guard lock(mutex_);
  // Clamped, so a first past the end gives no lines.
  return {diagnostics_.begin() + static_cast<std::ptrdiff_t>(std::min(first, diagnostics_.size())), diagnostics_.end()};
}

}  // namespace qx9::scenario
