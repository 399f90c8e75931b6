/*
 * Argument lists go through parse_command_line as a shell would have split them, and the tests
 * check the resulting options and words or the exact text of the UsageError. The second argument
 * is the drive used when neither the command line nor the environment names one. Environment
 * variables are read during the call, so tests that set them parse first, unset them, and check
 * the stored results afterwards. The duration and size parsers are also called directly, where a
 * refusal is an empty optional and not an exception.
 */
#include "qx9/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qx9 {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, TakesMicrosecondsMillisecondsSecondsAndZeroUpToAMinute) {
  const struct {
    const char* text;
    // Empty means refused, and {} in the table is the same as std::nullopt.
    std::optional<std::chrono::nanoseconds> duration;
  } cases[] = {{"1ms", 1ms},       {"50us", 50us},          {"2s", 2s},          {"0", 0ns},
               {"0us", 0ns},       {"60s", 60s},            {"60000ms", 60s},    {"61s", std::nullopt},
               {"60001ms", {}},    {"999999999s", {}},      {"", {}},            {"5", {}},
               {"ms", {}},         {"1h", {}},              {"-1ms", {}},        {"1.5ms", {}},
               {"1234567890us", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_duration(c.text), c.duration);
  }
}

std::string usage_error(const std::vector<std::string>& arguments) {
  try {
    // An exception of another type is not caught here and fails the test.
    parse_command_line(arguments, "drive");
  } catch (const UsageError& error) {
    return error.what();
  }
  // Matches none of the expected messages, so arguments accepted by mistake show up plainly in the
  // failure.
  return "(accepted)";
}

TEST(CommandLine, RunTakesOptionsThenTheProgramAndItsOwnArguments) {
  // Option parsing stops at portpoke. The final --tick has no value and would be an error if it
  // were still taken as an option, but here it is passed to the program.
  const auto line = parse_command_line({"run", "--listen", "[::1]:0", "--tick", "50us", "--trace", "--trace-dos",
                                        "--deadline", "250ms", "portpoke", "-5", "--tick"},
                                       "drive");
  // The result is dereferenced from here on, so an empty one has to end the test.
  ASSERT_TRUE(line);
  EXPECT_EQ(line->command, CommandLine::Command::kRun);
  // The brackets keep the address's colons apart from the port's, and are dropped from the stored
  // host.
  EXPECT_EQ(line->options.host, "::1");
  EXPECT_EQ(line->options.port, 0);
  EXPECT_EQ(line->options.tick, 50us);
  EXPECT_EQ(line->options.deadline, 250ms);
  EXPECT_TRUE(line->options.trace);
  EXPECT_TRUE(line->options.trace_dos);
  EXPECT_EQ(line->options.drive, "drive");
  EXPECT_EQ(line->words, (std::vector<std::string>{"portpoke", "-5", "--tick"}));
}

TEST(CommandLine, BootTakesProgramsOrNone) {
  const auto some = parse_command_line({"boot", "reqecho", "pinstate"}, "drive");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->command, CommandLine::Command::kBoot);
  EXPECT_EQ(some->words, (std::vector<std::string>{"reqecho", "pinstate"}));
  EXPECT_FALSE(some->options.trace_dos);
  EXPECT_TRUE(parse_command_line({"boot", "--trace-dos", "reqecho"}, "drive")->options.trace_dos);
  // No words is valid for boot, while run without a program is an error.
  EXPECT_EQ(parse_command_line({"boot"}, "drive")->words, std::vector<std::string>{});
}

TEST(CommandLine, TestTakesScenarioFilesAndAJunitReport) {
  // Files and options may be mixed here, unlike with run: b.yaml still counts as a scenario after
  // --junit has taken report.xml as its value.
  const auto line = parse_command_line({"test", "a.yaml", "--junit", "report.xml", "b.yaml"}, "drive");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->command, CommandLine::Command::kTest);
  EXPECT_EQ(line->words, (std::vector<std::string>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(line->junit, "report.xml");
  EXPECT_EQ(line->options.drive, "drive") << "the shipped drive for scenarios that name none";
  // Without --junit the path is an empty string, whereas a missing shard is an empty optional.
  EXPECT_EQ(parse_command_line({"test", "a.yaml"}, "drive")->junit, "");
  EXPECT_EQ(parse_command_line({"test", "a.yaml"}, "drive")->shard, std::nullopt);
  EXPECT_EQ(usage_error({"test"}), "scenarios is required");
}

TEST(CommandLine, TestTakesAShardAndTheDriveOfScenariosThatNameNone) {
  // The drive has to be a directory that exists, and "." does wherever the tests run.
  const auto line = parse_command_line({"test", "--shard", "2/3", "--drive", ".", "suite"}, "drive");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->shard, (TestShard{2, 3}));
  EXPECT_EQ(line->options.drive, ".");
  EXPECT_EQ(parse_command_line({"test", "--shard", "1/1", "a.yaml"}, "drive")->shard, (TestShard{1, 1}));
  ::setenv("QX9_DRIVE", ".", 1);
  // Parsed while the variable is set. It is removed before the checks, so that later parses in
  // this process fall back to "drive" again.
  const auto from_environment = parse_command_line({"test", "a.yaml"}, "drive");
  ::unsetenv("QX9_DRIVE");
  EXPECT_EQ(from_environment->options.drive, ".") << "as run and boot take it";
  // 0/3 and 4/3 lie just outside 1 to N, and 1/0 leaves no valid I. 1/1234567 does satisfy 1 <= I
  // <= N and is still refused, so the size of N is limited as well.
  for (const std::string shard : {"0/3", "4/3", "3", "1/0", "/3", "1/", "a/3", "1/3/3", "-1/3", "1/1234567"}) {
    SCOPED_TRACE(shard);
    EXPECT_EQ(usage_error({"test", "--shard", shard, "a.yaml"}),
              "--shard takes I/N with 1 <= I <= N, such as 2/3, not \"" + shard + "\"");
  }
}

TEST(CommandLine, TheBoardViewServesBesideTheWebServerUnlessTurnedOff) {
  const auto plain = parse_command_line({"boot"}, "drive");
  // The default is kept apart from an address given by the user, which yields kAsked, so later
  // code can tell the two cases from each other.
  EXPECT_EQ(plain->options.board, LaunchOptions::Board::kWithWebServer);
  EXPECT_EQ(plain->options.board_host, "127.0.0.1");
  EXPECT_EQ(plain->options.board_port, 8081);
  const auto asked = parse_command_line({"run", "--board", "localhost:0", "panelhello"}, "drive");
  EXPECT_EQ(asked->options.board, LaunchOptions::Board::kAsked);
  EXPECT_EQ(asked->options.board_host, "localhost");
  EXPECT_EQ(asked->options.board_port, 0);
  // "off" is a word of its own and needs no port.
  EXPECT_EQ(parse_command_line({"boot", "--board", "off"}, "drive")->options.board, LaunchOptions::Board::kOff);
}

TEST(CommandLine, TheBoardViewTakesTheNamesItIsReachedBy) {
  const auto line = parse_command_line({"boot", "--board", "0.0.0.0:8081", "--board-name", "localhost:9081",
                                        "--board-name", "boards.example.test", "--board-name", "[::1]:9081",
                                        "reqecho"},
                                       "drive");
  ASSERT_TRUE(line);
  // Repeating the option adds names in the order given instead of replacing the last one. They are
  // kept as written, so [::1] keeps the brackets that a listening host loses.
  EXPECT_EQ(line->options.board_names,
            (std::vector<std::string>{"localhost:9081", "boards.example.test", "[::1]:9081"}));
  EXPECT_EQ(line->words, std::vector<std::string>{"reqecho"});
  // Names are accepted without --board too.
  EXPECT_EQ(parse_command_line({"run", "--board-name", "10.1.2.3:8081", "panelhello"}, "drive")->options.board_names,
            std::vector<std::string>{"10.1.2.3:8081"});
  // A port may be left out but not left empty, and 65536 is one past the highest. Wildcards are
  // refused, both alone and as part of a name.
  for (const std::string name : {"*", "", "a b", "host:port", "host:65536", "host:", "[::1", "a/b", "*.example"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(usage_error({"boot", "--board-name", name}),
              "--board-name takes a name the board view is reached by, HOST or HOST:PORT, not \"" + name + "\"");
  }
}

TEST(CommandLine, GdbTakesAnAddressWithRunAndAProgramWithItWithBoot) {
  EXPECT_EQ(parse_command_line({"run", "HELLO.COM"}, "drive")->options.gdb, std::vector<LaunchOptions::Gdb>{});
  // The first field is the program, empty with run because there is just one. The second --gdb
  // follows HELLO.COM, so it adds no entry and needs no value.
  EXPECT_EQ(parse_command_line({"run", "--gdb", "127.0.0.1:0", "HELLO.COM", "--gdb"}, "drive")->options.gdb,
            (std::vector<LaunchOptions::Gdb>{{"", "127.0.0.1", 0}}))
      << "after the program, the program's own";
  EXPECT_EQ(parse_command_line({"run", "--gdb", "1234", "HELLO.COM"}, "drive")->options.gdb,
            (std::vector<LaunchOptions::Gdb>{{"", "127.0.0.1", 1234}}))
      << "a port alone: loopback";
  const auto booted = parse_command_line(
      {"boot", "--gdb", "A.EXE@localhost:1234", "--gdb", "b@c.com@[::1]:5", "A.EXE", "b@c.com", "reqecho"}, "drive");
  EXPECT_EQ(booted->options.gdb,
            (std::vector<LaunchOptions::Gdb>{{"A.EXE", "localhost", 1234}, {"b@c.com", "::1", 5}}));
  EXPECT_EQ(booted->words, (std::vector<std::string>{"A.EXE", "b@c.com", "reqecho"}));
}

TEST(CommandLine, ADriveSizeIsBytesOrKMOrG) {
  EXPECT_EQ(parse_command_line({"run", "reqecho"}, "drive")->options.drive_size, std::nullopt);
  // Suffixes are powers of 1024 and may be lower case: 512k is 512 * 1024 = 524288 bytes.
  EXPECT_EQ(parse_command_line({"run", "--drive-size", "512k", "reqecho"}, "drive")->options.drive_size, 512u << 10);
  // A bare number is bytes. 65536 is exactly 64K, the smallest size the option takes.
  EXPECT_EQ(parse_command_line({"run", "--drive-size", "65536", "reqecho"}, "drive")->options.drive_size, 65536u);
  // 2G is the largest size taken. It is 2147483648, one more than a 32-bit signed integer holds,
  // so the expected value is shifted as 64 bits.
  EXPECT_EQ(parse_command_line({"boot", "--drive-size", "2G"}, "drive")->options.drive_size, std::uint64_t{2} << 30);
  EXPECT_EQ(parse_size("1M"), 1u << 20);
  // A suffix needs digits before it.
  EXPECT_EQ(parse_size("M"), std::nullopt);
  EXPECT_EQ(parse_size("-1"), std::nullopt);
}

TEST(CommandLine, OptionsComeFromTheEnvironmentToo) {
  ::setenv("QX9_TICK", "0", 1);
  ::setenv("QX9_LISTEN", "127.0.0.1:9", 1);
  ::setenv("QX9_BOARD", "off", 1);
  const auto line = parse_command_line({"run", "reqecho"}, "drive");
  // QX9_TICK is still set to 0 during this parse, so the 2s can only come from the argument.
  const auto overridden = parse_command_line({"run", "--tick", "2s", "reqecho"}, "drive");
  ::unsetenv("QX9_TICK");
  ::unsetenv("QX9_LISTEN");
  ::unsetenv("QX9_BOARD");
  EXPECT_EQ(line->options.tick, 0ns);
  EXPECT_EQ(line->options.port, 9);
  EXPECT_EQ(line->options.board, LaunchOptions::Board::kOff);
  EXPECT_EQ(overridden->options.tick, 2s) << "the command line wins";
}

TEST(CommandLine, SaysInOneLineWhatItCannotFollow) {
  const struct {
    std::vector<std::string> arguments;
    // Compared whole, so changing a message's wording means changing it here too. Several rows sit
    // just past a limit: port 65536, a deadline of 61s, and drive sizes of 32K and 3G around the
    // range 64K to 2G. A deadline of 0 is refused although a tick of 0 is valid. The missing
    // directory is reported during parsing, before anything is launched.
    std::string error;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"fly"}, "unknown command fly"},
      {{"run"}, "run takes a program"},
      {{"run", "--tick", "5x", "reqecho"},
       "--tick takes a duration of at most 60s, such as 1ms, 50us, 2s or 0, not \"5x\""},
      {{"run", "--tick", "999999999s", "reqecho"},
       "--tick takes a duration of at most 60s, such as 1ms, 50us, 2s or 0, not \"999999999s\""},
      {{"boot", "--deadline", "0", "reqecho"}, "--deadline takes a duration from 1ms to 60s, such as 500ms or 5s, not \"0\""},
      {{"boot", "--deadline", "61s"}, "--deadline takes a duration from 1ms to 60s, such as 500ms or 5s, not \"61s\""},
      {{"boot", "--listen", "nocolon"}, "--listen takes HOST:PORT, not \"nocolon\""},
      {{"boot", "--listen", "h:65536"}, "--listen takes HOST:PORT, not \"h:65536\""},
      {{"boot", "--listen", ":80"}, "--listen takes HOST:PORT, not \":80\""},
      {{"boot", "--board", "on"}, "--board takes HOST:PORT or off, not \"on\""},
      {{"boot", "--board", "127.0.0.1:80800"}, "--board takes HOST:PORT or off, not \"127.0.0.1:80800\""},
      {{"run", "--drive", "/no/such/dir", "reqecho"}, "--drive: Directory does not exist: /no/such/dir"},
      {{"run", "--drive-size", "32K", "reqecho"}, "--drive-size takes a size from 64K to 2G, such as 64M, not \"32K\""},
      {{"run", "--drive-size", "3G", "reqecho"}, "--drive-size takes a size from 64K to 2G, such as 64M, not \"3G\""},
      {{"run", "--drive-size", "64MB", "reqecho"}, "--drive-size takes a size from 64K to 2G, such as 64M, not \"64MB\""},
      {{"boot", "--nosuch"}, "The following argument was not expected: --nosuch"},
      {{"run", "--gdb", "nocolon", "HELLO.COM"}, "--gdb takes HOST:PORT, not \"nocolon\""},
      {{"run", "--gdb", "70000", "HELLO.COM"}, "--gdb takes HOST:PORT, not \"70000\""},
      {{"boot", "--gdb", "127.0.0.1:1234"}, "--gdb takes PROGRAM@HOST:PORT with boot, not \"127.0.0.1:1234\""},
      {{"boot", "--gdb", "A.EXE@x"}, "--gdb takes PROGRAM@HOST:PORT, not \"A.EXE@x\""},
  };
  for (const auto& c : cases) {
    // The messages differ from row to row in most cases, so the expected text serves as the row's
    // name in a failure.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(usage_error(c.arguments), c.error);
  }
}

}  // namespace
}  // namespace qx9
