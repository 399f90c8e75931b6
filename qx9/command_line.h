// The launcher's command line:
//
//   qx9 run  [options] PROGRAM [ARGS...]   one program; exit value = the program's
//   qx9 boot [options] [PROGRAM...]        web programs (default: all), serving
//                                          until interrupted
//   options: --listen HOST:PORT  --tick DURATION  --drive DIR  --trace
//            --board HOST:PORT|off
//            --gdb HOST:PORT (run), --gdb PROGRAM@HOST:PORT (boot, once per program)
//
// Each option can come from the environment too (QX9_LISTEN, QX9_TICK, QX9_DRIVE,
// QX9_BOARD), which is how a program's own executable takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx9 {

struct LaunchOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;
  std::chrono::nanoseconds tick = std::chrono::milliseconds(1);
  std::filesystem::path drive;
  bool trace = false;
  // The board view serves beside the web server unless turned off; a console
  // program, which serves nothing, gets one only when it is asked for.
  enum class Board { kWithWebServer, kAsked, kOff };
  Board board = Board::kWithWebServer;
  std::string board_host = "127.0.0.1";
  std::uint16_t board_port = 8081;
  // A debugger's stub for a 16-bit program: which one (empty: the one `run`
  // runs) and where it listens.
  struct Gdb {
    std::string program;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    bool operator==(const Gdb&) const = default;
  };
  std::vector<Gdb> gdb;
};

struct CommandLine {
  enum class Command { kRun, kBoot };
  Command command = Command::kRun;
  LaunchOptions options;
  std::vector<std::string> words;  // the program and its arguments, or the programs
};

// A command line the launcher cannot follow; its text is one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit value 2 and one line on stderr for a bad command line.
constexpr int kUsageExitValue = 2;

// `qx9 ARGS...` (without the program name). Nothing when help was asked for and
// printed on stdout; throws UsageError for anything it cannot follow.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& default_drive);

// "1ms", "50us", "2s", "0"; at most 60 s. Nothing for anything else.
std::optional<std::chrono::nanoseconds> parse_duration(const std::string& text);

}  // namespace qx9
