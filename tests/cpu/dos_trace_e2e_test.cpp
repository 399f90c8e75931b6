// --trace-dos through the launcher a user starts: `qx9 run` and `qx9 boot` say
// each DOS and BIOS call of their programs on stderr, each line naming its
// program, and a program that floods DOS with calls while stderr takes none is
// neither held up nor makes the trace grow: what could not be said is counted.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx9/dos/dos_call_log.h"
#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

std::string program(const std::string& file) { return QX9_CPU_PROGRAMS "/" + file; }

std::vector<std::string> lines_of(const std::string& text, const std::string& starting = "") {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(starting)) lines.push_back(line);
  }
  return lines;
}

TEST(DosTraceEndToEnd, RunSaysEachCallOfItsProgram) {
  std::vector<std::string> arguments = serving_run(program("hello.com"));
  arguments.insert(arguments.begin() + 1, "--trace-dos");
  arguments.push_back("one");
  LauncherProcess qx9(arguments);
  EXPECT_EQ(qx9.wait(), 7);
  EXPECT_EQ(qx9.console(), "Hello from a 16-bit program\r\nargument 1: one\r\n");
  EXPECT_EQ(qx9.diagnostics(),
            "qx9: dos: hello.com: 30h version -> 5.0\n"
            "qx9: dos: hello.com: 4Ah resize segment 1404h to 4330 paragraphs -> ok\n"
            "qx9: dos: hello.com: 44h device info handle 1 -> 80D3h\n"
            "qx9: dos: hello.com: 40h write handle 1 count 29 \"Hello from a 16-bit program\\r\\n\" -> 29 bytes\n"
            "qx9: dos: hello.com: 40h write handle 1 count 17 \"argument 1: one\\r\\n\" -> 17 bytes\n"
            "qx9: dos: hello.com: 4Ch end program exit value 7\n");
}

TEST(DosTraceEndToEnd, BootNamesTheProgramOfEachCall) {
  std::vector<std::string> arguments = serving_boot({program("tinyecho16.com"), program("mz.exe")});
  arguments.insert(arguments.begin() + 1, "--trace-dos");
  LauncherProcess qx9(arguments);
  qx9.console("tinyecho16.com | tiny installed\r\n");
  qx9.console("mz.exe | Hello from an MZ executable\r\n");
  // Every call made before the programs end is said before the launcher ends.
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_EQ(lines_of(qx9.diagnostics(), "qx9: dos: tinyecho16.com: "),
            (std::vector<std::string>{"qx9: dos: tinyecho16.com: 30h version -> 5.0",
                                      "qx9: dos: tinyecho16.com: 4Ah resize segment 1404h to 4429 paragraphs -> ok",
                                      "qx9: dos: tinyecho16.com: 44h device info handle 1 -> 80D3h",
                                      "qx9: dos: tinyecho16.com: 40h write handle 1 count 16 \"tiny installed\\r\\n\" -> "
                                      "16 bytes"}));
  EXPECT_EQ(lines_of(qx9.diagnostics(), "qx9: dos: mz.exe: "),
            (std::vector<std::string>{
                "qx9: dos: mz.exe: 09h write text \"Hello from an MZ executable\\r\\n\" -> ok",
                "qx9: dos: mz.exe: 4Ch end program exit value 42",
            }));
}

// A launcher whose stderr the test holds: it reads the console to its end before
// it reads a byte of stderr, so the trace's writer sticks on a full pipe while the
// program goes on.
class HeldStderr {
 public:
  explicit HeldStderr(const std::vector<std::string>& arguments) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(QX9_LAUNCHER)};
      for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~HeldStderr() {
    close(out_);
    close(err_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The console until it ends with `end`.
  std::string console_until(const std::string& end) {
    std::string console;
    while (!console.ends_with(end)) {
      if (!read_some(out_, console))
        throw std::runtime_error("the console ended early, at " + std::to_string(console.size()));
    }
    return console;
  }
  // Then stderr to its end, and the exit value.
  std::string stderr_to_end() {
    std::string said;
    while (read_some(err_, said)) {
    }
    return said;
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static bool read_some(int fd, std::string& into) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, Subprocess::kReadBoundMs) <= 0) throw std::runtime_error("the launcher said nothing in time");
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

TEST(DosTraceEndToEnd, AFloodOfCallsWhileStderrTakesNoneIsCountedNotKept) {
  constexpr std::uint64_t kWrites = 50000;
  std::vector<std::string> arguments = serving_run(program("dosflood.com"));
  arguments.insert(arguments.begin() + 1, "--trace-dos");
  HeldStderr qx9(arguments);
  EXPECT_EQ(qx9.console_until("done\r\n"), std::string(kWrites, 'x') + "done\r\n");
  const std::vector<std::string> said = lines_of(qx9.stderr_to_end(), "qx9: dos: ");
  EXPECT_EQ(qx9.wait(), 0);
  std::uint64_t written = 0, missed = 0, missed_lines = 0;
  for (const std::string& line : said) {
    if (line == "qx9: dos: dosflood.com: 02h write char 'x' -> ok") {
      ++written;
      continue;
    }
    std::uint64_t count = 0;
    char rest[64] = {};
    if (std::sscanf(line.c_str(), "qx9: dos: %lu calls came faster than stderr took %63[^\n]", &count, rest) == 2 &&
        std::string(rest) == "them: not said") {
      missed += count;
      ++missed_lines;
    }
  }
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 2], "qx9: dos: dosflood.com: 09h write text \"done\\r\\n\" -> ok");
  EXPECT_EQ(said.back(), "qx9: dos: dosflood.com: 4Ch end program exit value 0");
  EXPECT_EQ(written + missed, kWrites) << "each call is said or counted";
  EXPECT_GE(missed_lines, 1u);
  // What the pipe took before it was full, and then at most the newest calls the
  // log held.
  EXPECT_LT(written, DosCallLog::kCapacity);
  EXPECT_EQ(said.size(), written + missed_lines + 2) << "nothing else is said";
}

}  // namespace
}  // namespace qx9::testing
