/*
 * Turns the argument list into a CommandLine for run, boot or test. CLI11 sorts the words into
 * options, most of them kept as plain text, and the code after the parse converts and checks them,
 * throwing UsageError for a bad value. A test command returns early, while run and boot share the
 * remaining steps. An empty text counts as an option not given and leaves the default in place.
 */
#include "qx9/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>

#include "qx9/dos/drive_space.h"
#include "qx9/os/duration_text.h"
#include "qx9/os/task_clock.h"

namespace qx9 {
namespace {

// HOST:PORT, the host numeric IPv4, "localhost" or in brackets.
bool parse_address(const std::string& text, std::string& host, std::uint16_t& port) {
  // Searching from the right keeps the colons of a bracketed IPv6 host out of the port.
  const std::size_t colon = text.rfind(':');
  const std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
  // The five-digit limit comes before stoul, so the conversion cannot overflow; 65536 passes it
  // and fails the range test. An empty host is refused, and a failure leaves host and port
  // untouched.
  if (colon == 0 || digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      std::stoul(digits) > 65535)
    return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  port = static_cast<std::uint16_t>(std::stoul(digits));
  return true;
}

// A name as a Host header gives it: a host name or IPv4 address, or an IPv6
// address in brackets, with a port or without.
bool is_host_name(const std::string& text) {
  // The second group includes its colon, hence the substr(1) below, and its five-digit limit keeps
  // stoul in range.
  static const std::regex name(R"((\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?)");
  std::smatch parts;
  return std::regex_match(text, parts, name) && (!parts[2].matched || std::stoul(parts[2].str().substr(1)) <= 65535);
}

// "2/3": digits, a slash, digits, 1 <= I <= N.
std::optional<TestShard> parse_shard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto number = [](const std::string& digits) -> std::optional<unsigned> {
    // The length limit keeps stoul from throwing on a long row of digits. A second slash in the
    // text ends up in the count and fails the digit test.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    return static_cast<unsigned>(std::stoul(digits));
  };
  const auto index = number(text.substr(0, slash));
  const auto count = number(text.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return TestShard{*index, *count};
}

}  // namespace

// Gives nothing for unreadable text or for more than TickClock::kMaxTick. Both --tick and
// --deadline come through here, so they share that upper limit.
std::optional<std::chrono::nanoseconds> parse_duration(const std::string& text) {
  const auto duration = parse_duration_text(text);
  if (!duration || *duration > TickClock::kMaxTick) return std::nullopt;
  return duration;
}

std::optional<std::uint64_t> parse_size(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  const std::string unit = text.substr(digits);
  // Ten digits stay below 2^34, so even the largest shift, 30 for G, fits in 64 bits.
  if (digits == 0 || digits > 10 || unit.size() > 1) return std::nullopt;
  int shift = 0;
  if (!unit.empty()) {
    const auto at = std::string_view("KMG").find(static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
    if (at == std::string_view::npos) return std::nullopt;
    // K, M and G are at 0, 1 and 2, giving shifts of 10, 20 and 30; 64K becomes 64 << 10 = 65536.
    shift = 10 * static_cast<int>(at + 1);
  }
  return std::stoull(text.substr(0, digits)) << shift;
}

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& default_drive) {
  CommandLine line;
  line.options.drive = default_drive;
  CLI::App app("The simulated QX9 controller: runs its programs, serves their pages.", "qx9");
  app.require_subcommand(1);
  // Each command's own, as CLI11 reads the environment for both.
  struct Given {
    std::string listen, tick, drive, drive_size, board, deadline, vcd;
    std::vector<std::string> board_names;
    std::optional<unsigned> board_clients;
    std::string gdb;                // run's one
    std::vector<std::string> gdbs;  // boot's, one per program
    bool trace = false;
    bool trace_dos = false;
  } given_to_run, given_to_boot;
  // CLI11 keeps references to the fields of `given` and fills them during parse(), so both Given
  // objects have to outlive that call.
  auto add_options = [](CLI::App& command, Given& given) {
    command.add_option("--listen", given.listen, "web server address, HOST:PORT (127.0.0.1:8080; port 0 takes a free one)")
        ->envname("QX9_LISTEN");
    command.add_option("--tick", given.tick, "length of a task-wait tick: us, ms or s, at most 60s; 0 = no delay (1ms)")
        ->envname("QX9_TICK");
    command.add_option("--drive", given.drive, "the controller's flash drive (the shipped drive/)")
        ->envname("QX9_DRIVE")
        ->check(CLI::ExistingDirectory);
    command.add_option("--drive-size", given.drive_size,
                       "the drive's size, past which writes find it full: bytes, or K, M or G, from 64K to 2G (64M)")
        ->envname("QX9_DRIVE_SIZE");
    command.add_flag("--trace", given.trace, "say every port access on stderr");
    command.add_flag("--trace-dos", given.trace_dos,
                     "say every DOS and BIOS call of the programs on stderr, with its arguments and its answer");
    command.add_option("--deadline", given.deadline,
                       "a CGI call not answered within this gets 503: ms or s, from 1ms to 60s (5s)")
        ->envname("QX9_DEADLINE");
    command.add_option("--board", given.board,
                       "board view address, HOST:PORT (127.0.0.1:8081 with web programs; port 0 takes a free one), "
                       "or off")
        ->envname("QX9_BOARD");
    // A vector option would otherwise take several values in a row; limiting it to one per use
    // leaves a program name that follows to the command.
    command.add_option("--board-name", given.board_names,
                       "a name the board view is reached by besides its address's, as Host gives it (a published "
                       "port's, localhost:9081); once for each")
        ->type_name("HOST[:PORT]")
        ->allow_extra_args(false);
    command.add_option("--board-clients", given.board_clients, "event streams the board view serves at once (16)")
        ->check(CLI::Range(1u, 1024u));
    command.add_option("--vcd", given.vcd, "write the boards' signals of the whole run to FILE, a VCD for a waveform viewer")
        ->type_name("FILE");
  };
  app.footer(
      "\n  qx9 run  [options] PROGRAM [ARGS...]   run one program on a fresh controller;\n"
      "                                         exit value = the program's\n"
      "  qx9 boot [options] [PROGRAM...]        run web programs at once (default: all),\n"
      "                                         serve until interrupted\n"
      "  qx9 test [--junit FILE] [--show-bodies] [--shard I/N] SCENARIO...\n"
      "                                         run scenarios (YAML; a folder: its\n"
      "                                         .yaml files), each on a fresh\n"
      "                                         controller on virtual time\n"
      "  qx9 run --help                         the options\n"
      "  a PROGRAM ending in .COM or .EXE is a 16-bit DOS executable on the host");
  CLI::App* run = app.add_subcommand("run", "run one program on a fresh controller; exit value = the program's");
  run->footer("\nPROGRAM [ARGS...] follow the options; the arguments are the program's.");
  add_options(*run, given_to_run);
  run->add_option("--gdb", given_to_run.gdb,
                  "debug a 16-bit program with gdb: a stub on HOST:PORT (port 0 takes a free one); the program "
                  "waits for gdb before its first instruction");
  run->prefix_command();  // the program's own arguments are its, whatever they look like
  CLI::App* boot = app.add_subcommand("boot", "run web programs at once (default: all), serve until interrupted");
  add_options(*boot, given_to_boot);
  boot->add_option("--gdb", given_to_boot.gdbs, "PROGRAM@HOST:PORT: a gdb stub for that 16-bit program, as with run")
      ->allow_extra_args(false);
  // boot's programs and test's scenarios can share line.words because exactly one subcommand is
  // accepted.
  boot->add_option("programs", line.words, "the programs");
  CLI::App* test = app.add_subcommand("test", "run scenarios, each on a fresh controller on virtual time");
  test->add_option("--junit", line.junit, "write a JUnit XML report to FILE");
  test->add_flag("--show-bodies", line.show_bodies, "write the answers of a failed step beside the report");
  std::string shard, test_drive;
  test->add_option("--shard", shard,
                   "run the I-th of N parts of the scenarios (1/3, 2/3, 3/3), the same part on every machine given "
                   "the same files")
      ->type_name("I/N");
  test->add_option("--drive", test_drive, "the drive of a scenario that names none (the shipped drive/)")
      ->envname("QX9_DRIVE")
      ->check(CLI::ExistingDirectory);
  test->add_option("scenarios", line.words, "the scenario files (YAML), or folders of them")->required();

  // Tested ahead of the parser so that a mistyped command gets this message. An empty list or a
  // leading dash goes on to CLI11, which handles help and insists on a subcommand.
  if (!arguments.empty() && !arguments[0].starts_with('-') && arguments[0] != "run" && arguments[0] != "boot" &&
      arguments[0] != "test")
    throw UsageError("unknown command " + arguments[0]);
  // CLI11's parse() takes a vector with the last argument first: run --tick 0 is passed as 0,
  // --tick, run.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& help) {
    app.exit(help);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    std::string what = error.what();
    what.erase(std::remove(what.begin(), what.end(), '\n'), what.end());
    throw UsageError(what);
  }
  if (test->parsed()) {
    line.command = CommandLine::Command::kTest;
    // An empty test_drive keeps the default_drive set at the start.
    if (!test_drive.empty()) line.options.drive = test_drive;
    if (!shard.empty()) {
      line.shard = parse_shard(shard);
      if (!line.shard) throw UsageError("--shard takes I/N with 1 <= I <= N, such as 2/3, not \"" + shard + "\"");
    }
    return line;
  }
  if (run->parsed()) {
    line.command = CommandLine::Command::kRun;
    // prefix_command() leaves the program and everything after it here, so the first word is the
    // program and the rest are its arguments.
    line.words = run->remaining();
    if (line.words.empty()) throw UsageError("run takes a program");
  } else {
    line.command = CommandLine::Command::kBoot;
  }
  // test has returned by now, so a command other than run is boot.
  const Given& given = run->parsed() ? given_to_run : given_to_boot;
  const std::string& listen = given.listen;
  const std::string& tick = given.tick;
  line.options.trace = given.trace;
  line.options.trace_dos = given.trace_dos;
  line.options.board_clients = given.board_clients;
  line.options.vcd = given.vcd;
  if (!given.drive.empty()) line.options.drive = given.drive;
  if (!given.drive_size.empty()) {
    // parse_size() sets no range of its own: 32K reads well as 32768 and is refused only here.
    const auto size = parse_size(given.drive_size);
    if (!size || *size < DriveSpace::kMinBytes || *size > DriveSpace::kMaxBytes)
      throw UsageError("--drive-size takes a size from 64K to 2G, such as 64M, not \"" + given.drive_size + "\"");
    line.options.drive_size = size;
  }
  if (!listen.empty() && !parse_address(listen, line.options.host, line.options.port))
    throw UsageError("--listen takes HOST:PORT, not \"" + listen + "\"");
  // "off" is matched before address parsing. Without --board neither branch runs, so the default
  // board setting stays distinct from kAsked.
  if (given.board == "off") {
    line.options.board = LaunchOptions::Board::kOff;
  } else if (!given.board.empty()) {
    if (!parse_address(given.board, line.options.board_host, line.options.board_port))
      throw UsageError("--board takes HOST:PORT or off, not \"" + given.board + "\"");
    line.options.board = LaunchOptions::Board::kAsked;
  }
  for (const std::string& name : given.board_names) {
    if (!is_host_name(name))
      throw UsageError("--board-name takes a name the board view is reached by, HOST or HOST:PORT, not \"" + name +
                       "\"");
    line.options.board_names.push_back(name);
  }
  if (!given.deadline.empty()) {
    const auto duration = parse_duration(given.deadline);
    // The lower limit is checked before the cast below, which cuts to whole milliseconds and would
    // turn 500us into 0.
    if (!duration || *duration < std::chrono::milliseconds(1))
      throw UsageError("--deadline takes a duration from 1ms to 60s, such as 500ms or 5s, not \"" + given.deadline +
                       "\"");
    line.options.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
  }
  // run fills the single gdb and boot the list, so one loop can serve both.
  std::vector<std::string> gdbs = given.gdbs;
  if (!given.gdb.empty()) gdbs.push_back(given.gdb);
  for (const std::string& gdb : gdbs) {
    LaunchOptions::Gdb stub;
    std::string address = gdb;
    if (!run->parsed()) {
      // Splits at the last @, so a program name may itself contain one. APP@2345 gives program APP
      // and address 2345, to which the stub's default host is then added.
      const std::size_t at = gdb.rfind('@');
      if (at == std::string::npos || at == 0)
        throw UsageError("--gdb takes PROGRAM@HOST:PORT with boot, not \"" + gdb + "\"");
      stub.program = gdb.substr(0, at);
      address = gdb.substr(at + 1);
    }
    // A port alone listens on loopback.
    if (!address.empty() && address.find(':') == std::string::npos) address = stub.host + ":" + address;
    // An address left empty, as in APP@, gets no default host and is refused here.
    if (!parse_address(address, stub.host, stub.port))
      throw UsageError("--gdb takes " + std::string(run->parsed() ? "" : "PROGRAM@") + "HOST:PORT, not \"" + gdb +
                       "\"");
    line.options.gdb.push_back(stub);
  }
  // The text 0 is not empty, so it is parsed as a value and not mistaken for a missing option.
  if (!tick.empty()) {
    const auto duration = parse_duration(tick);
    if (!duration) throw UsageError("--tick takes a duration of at most 60s, such as 1ms, 50us, 2s or 0, not \"" +
                                    tick + "\"");
    line.options.tick = *duration;
  }
  return line;
}

}  // namespace qx9
