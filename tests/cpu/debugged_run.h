// gdb against `qx9 run --gdb` of a 16-bit program: the launcher waiting for
// it, gdb in batch mode on a script, and the files a test gives them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/support/await.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {

// The debugger's test program (tests/cpu/programs/gdb16.asm), its places at fixed offsets.
inline const std::string kGdb16 = QX9_CPU_PROGRAMS "/gdb16.com";

// The FIFO opened for writing once gdb reads it, so gdb is done with what came
// before its `shell read`. A gdb that has already gone (its program ended under
// it) never opens it: -1 after the bound, and the test's look at gdb's output
// tells what happened.
inline int when_read(const std::filesystem::path& fifo) {
  int fd = -1;
  Heard::await_until(
      [&] {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0 || errno != ENXIO;
      },
      std::chrono::steady_clock::now() + kAwaitBound);
  return fd;
}

// Lets gdb's `shell read line < FIFO` go on, once it reads there (through
// `writer`, when when_read() gave one).
inline void let_go(const std::filesystem::path& fifo, int writer = -1) {
  const int fd = writer >= 0 ? writer : when_read(fifo);
  if (fd < 0) return;
  const char line[] = "go\n";
  EXPECT_EQ(write(fd, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
  close(fd);
}

// `qx9 run --gdb 127.0.0.1:0 PROGRAM WORD`, waiting for gdb.
class DebuggedRun {
 public:
  explicit DebuggedRun(const std::string& word = "", const std::string& program = kGdb16,
                       const std::vector<std::string>& options = {})
      : qx9_([&] {
          std::vector<std::string> arguments = {"run",     "--gdb",  "127.0.0.1:0", "--tick", "1ms",
                                                "--listen", "127.0.0.1:0", "--board", "off"};
          arguments.insert(arguments.end(), options.begin(), options.end());
          arguments.push_back(program);
          if (!word.empty()) arguments.push_back(word);
          return arguments;
        }()) {
    const std::string& said = qx9_.said_before();
    const std::string prefix = "gdb stub for " + std::filesystem::path(program).filename().string() + " on ";
    EXPECT_TRUE(said.starts_with(prefix) && said.ends_with("\n")) << said;
    stub_ = said.substr(prefix.size(), said.size() - prefix.size() - 1);
  }

  LauncherProcess& qx9() { return qx9_; }
  // A file of the run's own (gdb's script, a FIFO), gone with the run.
  std::filesystem::path scratch(const std::string& name) const { return files_ / name; }
  const std::string& stub() const { return stub_; }
  std::uint16_t stub_port() const { return static_cast<std::uint16_t>(std::stoul(stub_.substr(stub_.rfind(':') + 1))); }

  // gdb in batch mode, attached by the script's first line, then its lines;
  // `first` is a script of commands it reads before.
  std::unique_ptr<Subprocess> start_gdb(const std::string& lines, const std::string& first = "") {
    const std::filesystem::path script = scratch("script.gdb");
    std::ofstream(script) << "target remote " << stub_ << "\n" << lines;
    std::vector<std::string> command{QX9_GDB, "-batch", "-nx"};
    if (!first.empty()) command.insert(command.end(), {"-x", first});
    command.insert(command.end(), {"-x", script.string()});
    return std::make_unique<Subprocess>(command);
  }
  // What gdb printed, to its end.
  std::string gdb(const std::string& lines, const std::string& first = "") {
    const std::unique_ptr<Subprocess> gdb = start_gdb(lines, first);
    EXPECT_EQ(gdb->wait(), 0) << gdb->err();
    return gdb->out();
  }

 private:
  ScratchFolder files_{"qx9-gdb"};
  LauncherProcess qx9_;
  std::string stub_;
};

}  // namespace qx9::testing
