// The launcher's command line:
//
//   qx9 run  [options] PROGRAM [ARGS...]   one program; exit value = the program's
//   qx9 boot [options] [PROGRAM...]        web programs (default: all), serving
//                                          until interrupted
//   qx9 test [--junit FILE] [--show-bodies] [--shard I/N] [--drive DIR] SCENARIO...
//                                          scenarios, each on a fresh controller
//                                          on virtual time; a folder stands for
//                                          its .yaml files
//   options: --listen HOST:PORT  --tick DURATION  --drive DIR  --drive-size SIZE  --trace  --trace-dos
//            --board HOST:PORT|off  --board-name HOST[:PORT]  --board-clients N
//            --vcd FILE  --deadline DURATION
//            --gdb HOST:PORT (run), --gdb PROGRAM@HOST:PORT (boot, once per program)
//
// Each option can come from the environment too (QX9_LISTEN, QX9_TICK, QX9_DRIVE,
// QX9_DRIVE_SIZE, QX9_BOARD, QX9_DEADLINE), which is how a program's own
// executable takes them.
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
  // A CGI call not answered within this gets 503.
  std::chrono::milliseconds deadline = std::chrono::seconds(5);
  std::filesystem::path drive;
  // The drive's size in bytes, which writes do not pass; nothing: DOS's default.
  std::optional<std::uint64_t> drive_size;
  bool trace = false;
  bool trace_dos = false;  // a line for each DOS and BIOS call of the programs
  // The board view serves beside the web server unless turned off; a console
  // program, which serves nothing, gets one only when it is asked for.
  enum class Board { kWithWebServer, kAsked, kOff };
  Board board = Board::kWithWebServer;
  std::string board_host = "127.0.0.1";
  std::uint16_t board_port = 8081;
  // Names the board view is reached by besides its address's, as a Host header
  // gives them ("localhost:9081" for a port published there).
  std::vector<std::string> board_names;
  std::optional<unsigned> board_clients;  // event streams at once; nothing: the view's default
  std::filesystem::path vcd;              // the boards' signals of the whole run; empty: none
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

// `qx9 test --shard I/N`: the I-th of N parts of the scenarios, counted from 1.
struct TestShard {
  unsigned index = 1;
  unsigned count = 1;
  bool operator==(const TestShard&) const = default;
};

struct CommandLine {
  enum class Command { kRun, kBoot, kTest };
  Command command = Command::kRun;
  LaunchOptions options;
  std::vector<std::string> words;  // the program and its arguments, the programs, or the scenarios
  std::string junit;               // test: where the JUnit report goes; empty: none
  bool show_bodies = false;        // test: the answers of a failed step written beside it
  std::optional<TestShard> shard;  // test: nothing runs them all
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

// "65536", "512K", "64M", "2G" (K, M and G of 1024); nothing for anything else.
std::optional<std::uint64_t> parse_size(const std::string& text);

}  // namespace qx9
