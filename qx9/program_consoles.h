// The programs' consoles on stdout. One program's bytes go out as it wrote them.
// With several, each line starts with its program's name and "| ", as
// multi-service tools do ("latchform | Build : ..."), and a line goes out whole
// once it ends, so lines of two programs never mix.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/os/program_task.h"

namespace qx9 {

class ProgramConsoles {
 public:
  // A line held for its end goes out unfinished once it is this long.
  static constexpr std::size_t kMaxLineBytes = 4096;

  using Output = std::function<void(std::string_view bytes)>;
  // Whatever a program writes, also handed on as it was written (to the board view).
  using Copy = std::function<void(std::size_t program, std::string_view bytes)>;

  ProgramConsoles(bool prefixed, Output output, Copy copy = {});
  // What is left of unfinished lines goes out; the programs must have ended.
  ~ProgramConsoles();
  ProgramConsoles(const ProgramConsoles&) = delete;
  ProgramConsoles& operator=(const ProgramConsoles&) = delete;

  // The console of the next program started, the n-th for Copy.
  ConsoleSink console(const std::string& name);

 private:
  struct Held {
    std::string prefix;
    std::string line;
  };
  void write(std::size_t program, std::string_view bytes);

  const bool prefixed_;
  const Output output_;
  const Copy copy_;
  std::mutex mutex_;
  std::vector<Held> held_;
};

}  // namespace qx9
