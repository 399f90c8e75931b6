// The launcher: starts programs on a fresh simulated controller, with its web
// server, the way the chip's shell starts them (command_line.h has the usage).
#pragma once

#include <string>
#include <vector>

namespace qx9 {

// `qx9 ARGS...`: returns the process's exit value.
int launch(const std::vector<std::string>& arguments);
// A deliverable's own executable: `qx9 run NAME ARGS...`, its options taken from
// QX9_LISTEN, QX9_TICK, QX9_DRIVE and QX9_BOARD.
int launch_single(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace qx9
