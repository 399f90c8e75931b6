// 16-bit executables through the launcher a user starts: `qx9 run FILE.COM` and
// `qx9 boot FILE.COM`, spoken to over HTTP.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <filesystem>
#include <fstream>

#include "tests/e2e/launcher_process.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

std::string program(const std::string& file) { return QX9_CPU_PROGRAMS "/" + file; }

// The page with the address it was served on taken out: the rest is the program's.
std::string without_host(std::string page, const std::string& host) {
  // The search resumes where the replacement was put, so the page is gone through once from front
  // to back. The host must not be empty: an empty string is found at every position, and the loop
  // would go on growing the page.
  for (std::size_t at = page.find(host); at != std::string::npos; at = page.find(host, at))
    page.replace(at, host.size(), "HOST");
  return page;
}

// The program's page, once the program has installed it: until then the server
// answers 404.
HttpReply page_once_installed(const std::string& url) {
  // The steady clock keeps the limit at 20 seconds even if the wall clock is set meanwhile. Past
  // it the last reply is returned as it is, still a 404, so the caller's check on the status fails
  // instead of the loop running on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HttpReply reply = http_request(url);
  while (reply.status == 404 && std::chrono::steady_clock::now() < deadline) reply = http_request(url);
  return reply;
}

TEST(CpuEndToEnd, RunOfHelloPrintsItsLinesAndEndsWithItsValue) {
  LauncherProcess qx9(serving_run(program("hello.com")));
  EXPECT_EQ(qx9.wait(), 7);
  EXPECT_EQ(qx9.console(), "Hello from a 16-bit program\r\n");
  EXPECT_EQ(qx9.diagnostics(), "");
}

TEST(CpuEndToEnd, AnExecutableIsKnownByItsExtensionInAnyCase) {
  // The process id in the name keeps test processes that run side by side out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qx9-cpu-e2e-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "HELLO.Com";
  std::filesystem::copy_file(program("hello.com"), copy, std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> arguments = serving_run(copy.string(), "0");
  arguments.push_back("word");
  LauncherProcess qx9(arguments);
  EXPECT_EQ(qx9.wait(), 7);
  EXPECT_EQ(qx9.console(), "Hello from a 16-bit program\r\nargument 1: word\r\n");
  std::filesystem::remove_all(folder);
}

TEST(CpuEndToEnd, BootOfTheSixteenBitReqechoAnswersTheNativeReqechosBytes) {
  const std::vector<std::string> queries = {"", "?a=1&b=two", "?" + std::string(200, 'z')};
  // Boots one program, asks every query in turn and shuts the server down before returning, so the
  // two programs never serve example1 at the same time.
  const auto pages_of = [&](const std::string& which) {
    LauncherProcess qx9(serving_boot({which}));
    std::vector<std::string> pages;
    for (const std::string& query : queries) {
      const HttpReply reply = page_once_installed(qx9.url() + "example1" + query);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.content_type, "text/html");
      // Each launch has its own address; left in the page, it could make two otherwise equal pages
      // differ.
      pages.push_back(without_host(reply.body, qx9.host()));
    }
    qx9.interrupt();
    EXPECT_EQ(qx9.wait(), 0);
    return pages;
  };
  EXPECT_EQ(pages_of(program("reqecho16.com")), pages_of("reqecho"));
}

TEST(CpuEndToEnd, FaultyFunctionsAnswer500AndTheControllerGoesOnServing) {
  // The loop ends at its instruction budget, not at the deadline, even as slowly as
  // the sanitizers run it.
  std::vector<std::string> arguments = serving_boot({program("faults.com")});
  arguments.insert(arguments.begin() + 1, {"--deadline", "60s"});
  LauncherProcess qx9(arguments);
  EXPECT_EQ(qx9.console("serving\r\n"), "faults: serving\r\n");
  for (const char* path : {"invalid", "divide", "write", "jump", "spin", "si", "forgets_ax"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(http_request(qx9.url() + path).status, 500);
    EXPECT_EQ(http_request(qx9.url() + "alive").body, "<HTML><BODY>alive</BODY></HTML>");
  }
  EXPECT_EQ(http_request(qx9.url() + "index.htm").status, 200);
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 0);
  const std::string said = qx9.diagnostics();
  EXPECT_NE(said.find("faults.com: stack-style function at 1404:01A0 for /spin: did not return within 50000000 "
                      "instructions; stopped at 1404:01A0\n"),
            std::string::npos)
      << said;
}

// Booted beside reqecho: a main routine that spins on a flag without a service
// call, and functions that loop without end or recurse without end, hold neither
// the server nor reqecho, and SIGTERM still ends it all.
TEST(CpuEndToEnd, ProgramsThatNeverYieldHoldNeitherTheServerNorTheOthers) {
  // The loop ends at its instruction budget, not at the deadline, even as slowly as
  // the sanitizers run it.
  std::vector<std::string> arguments = serving_boot({"reqecho", program("poller.com"), program("faults.com")});
  arguments.insert(arguments.begin() + 1, {"--deadline", "60s"});
  LauncherProcess qx9(arguments);
  const HttpReply reqecho = page_once_installed(qx9.url() + "example1");
  ASSERT_EQ(reqecho.status, 200);
  EXPECT_EQ(page_once_installed(qx9.url() + "poll").body, "<HTML><BODY>flag set</BODY></HTML>")
      << "served while its main routine spins";
  // This request stays open until the instruction budget is used up, so it needs a thread of its
  // own for the rounds below to run meanwhile. The lambda borrows qx9, which is declared earlier
  // and therefore outlives the future.
  std::future<int> spinning = std::async(std::launch::async, [&] { return http_request(qx9.url() + "spin").status; });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(http_request(qx9.url() + "recurse").status, 500);
    EXPECT_EQ(http_request(qx9.url() + "alive").body, "<HTML><BODY>alive</BODY></HTML>") << "its next call is served";
    EXPECT_EQ(http_request(qx9.url() + "example1").body, reqecho.body);
    EXPECT_EQ(http_request(qx9.url() + "index.htm").status, 200);
  }
  // Collected before the signal: a server told to end could cut the request off before its 500.
  EXPECT_EQ(spinning.get(), 500);
  qx9.signal(SIGTERM);
  EXPECT_EQ(qx9.wait(), 0);
  const std::string said = qx9.diagnostics();
  EXPECT_NE(said.find("faults.com: stack-style function at 1404:01A2 for /recurse: the server's stack ran out at "
                      "1404:01A2 (bytes E8 FD FF BE 34 12 CA 04)\n"),
            std::string::npos)
      << said;
}

TEST(CpuEndToEnd, AFaultInTheMainRoutineEndsItWith255AndOneLine) {
  // The extra word picks a fault in the main routine itself, outside any CGI call, so there is no
  // request to answer with 500 and the exit value carries the failure.
  std::vector<std::string> arguments = serving_run(program("faults.com"), "0");
  arguments.push_back("invalid");
  LauncherProcess qx9(arguments);
  EXPECT_EQ(qx9.wait(), 255);
  EXPECT_EQ(qx9.diagnostics(), "qx9: faults.com: ended by invalid opcode at 1404:0184 (bytes 0F FF 31 C9 F7 F1 CA 04)\n");
}

TEST(CpuEndToEnd, TheBoardViewListsASixteenBitProgramLikeTheOthers) {
  Subprocess qx9({QX9_LAUNCHER, "boot", "--listen", "127.0.0.1:0", "--board", "127.0.0.1:0", program("faults.com"),
                  "pinstate"});
  const std::string prefix = "board view on ";
  // Waits for the end of the address line as well as its start, since output can arrive in pieces
  // and a cut address would be used below. Port 0 leaves the choice of port to the system, so this
  // line is where the test learns it.
  qx9.read_until([&] {
    const std::size_t at = qx9.err().find(prefix);
    return at != std::string::npos && qx9.err().find('\n', at) != std::string::npos &&
           qx9.out().find("faults: serving") != std::string::npos;
  });
  const std::size_t at = qx9.err().find(prefix) + prefix.size();
  const std::string board = qx9.err().substr(at, qx9.err().find('\n', at) - at);
  // The view looks at the programs now and then: until it has, they have no names.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  nlohmann::json programs = nlohmann::json::parse(http_request(board + "state").body)["programs"];
  // The size is tested first so that programs[1] is looked at only when it exists. A reply without
  // a programs list gives a null value of size 0 and is asked for again.
  while ((programs.size() < 2 || programs[1]["name"] == "") && std::chrono::steady_clock::now() < deadline)
    programs = nlohmann::json::parse(http_request(board + "state").body)["programs"];
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0]["name"], "faults.com");
  EXPECT_EQ(programs[0]["state"], "running");
  EXPECT_EQ(programs[0]["console"], "faults: serving\r\n");
  EXPECT_EQ(programs[1]["name"], "pinstate");
  qx9.signal(SIGINT);
  EXPECT_EQ(qx9.wait(), 0);
}

// No usage error: one line naming the file and what is wrong with it, exit 1.
TEST(CpuEndToEnd, AMissingOrBadFileSaysOneLineNamingItAndExitsOne) {
  const std::filesystem::path bad =
      std::filesystem::temp_directory_path() / ("qx9-cpu-e2e-bad-" + std::to_string(getpid()) + ".exe");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qx9-cpu-e2e-dir-" + std::to_string(getpid()) + ".com");
  std::ofstream(bad) << "MZ?";
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("qx9-cpu-e2e-empty-" + std::to_string(getpid()) + ".exe");
  // 32 bytes of image, all of them header.
  std::ofstream(empty, std::ios::binary) << std::string("MZ\x20\0\x01\0\0\0\x02\0", 10) << std::string(22, '\0');
  std::filesystem::create_directories(folder);
  struct Case {
    std::string file, said;
  };
  const Case cases[] = {
      {program("nosuch.com"), "qx9: " + program("nosuch.com") + ": no such file\n"},
      {folder.string(), "qx9: " + folder.string() + ": is not a file\n"},
      {bad.string(), "qx9: " + bad.string() + ": "},
      {empty.string(), "qx9: " + empty.string() + ": MZ header: no load module after its header of 32 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LauncherProcess qx9({"run", c.file}, false);
    EXPECT_EQ(qx9.wait(), 1);
    const std::string said = qx9.diagnostics();
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    if (c.said.ends_with('\n')) {
      EXPECT_EQ(said, c.said);
    } else {
      EXPECT_TRUE(said.starts_with(c.said)) << said;
      EXPECT_EQ(said.find("--help"), std::string::npos) << said;
    }
  }
  std::filesystem::remove(bad);
  std::filesystem::remove(empty);
  std::filesystem::remove(folder);
}

}  // namespace
}  // namespace qx9::testing
