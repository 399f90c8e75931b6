// The launcher: starts programs on a fresh simulated controller, with its web
// server, the way the chip's shell starts them.
//
//   qx9 run  [options] PROGRAM [ARGS...]   one program; exit value = the program's
//   qx9 boot [options] [PROGRAM...]        web programs (default: all), serving
//                                          until interrupted
//   options: --listen HOST:PORT  --tick DURATION  --drive DIR
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qx9 {

struct LaunchOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;
  std::chrono::nanoseconds tick = std::chrono::milliseconds(1);
  std::filesystem::path drive;
};

// Exit value 2 and one line on stderr for a bad command line.
constexpr int kUsageExitValue = 2;

// `qx9 ARGS...`: returns the process's exit value.
int launch(const std::vector<std::string>& arguments);
// A deliverable's own executable: `qx9 run NAME ARGS...` with the options taken
// from QX9_LISTEN, QX9_TICK and QX9_DRIVE.
int launch_single(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace qx9
