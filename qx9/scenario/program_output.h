// What a scenario's programs write to their consoles and what the simulator says
// of them, as it comes on their threads, for the steps to look at.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qx9::scenario {

class ProgramOutput {
 public:
  // `changed` is told of every write and every line (so a wait looks again).
  explicit ProgramOutput(std::function<void()> changed) : changed_(std::move(changed)) {}

  // Every console is made before the first program writes to one.
  void add_console(const std::string& program) { consoles_[program]; }
  void written(const std::string& program, std::string_view bytes);
  void said(std::string_view line);

  std::string console(const std::string& program);
  // The lines said from the first-th on.
  std::vector<std::string> diagnostics_since(std::size_t first);

 private:
  std::function<void()> changed_;
  std::mutex mutex_;
  std::map<std::string, std::string> consoles_;
  std::vector<std::string> diagnostics_;
};

}  // namespace qx9::scenario
