// Programs that never yield beside reqecho, against the launcher as a user starts
// it: a 16-bit main routine that spins on a flag without a service call, a function
// that loops without end and one that recurses without end are asked again and
// again while a probe arrives as a new client every few milliseconds for reqecho's
// page and a static file. Prints the probes' latencies, what each program answered
// and how long SIGTERM took to end the launcher.
//
//   qx9_hostage LAUNCHER PROGRAMS_DIR [--seconds S] [--one-cpu]
//
// --one-cpu runs the launcher on a single CPU, so its web server has one worker.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/loopback_client.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: qx9\r\n\r\n"; }

int status_of(std::uint16_t port, const std::string& path) {
  try {
    return send_once(port, get(path)).status;
  } catch (const std::exception&) {
    return 0;  // no answer
  }
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

int hostage(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qx9_hostage LAUNCHER PROGRAMS_DIR [--seconds S] [--one-cpu]\n");
    return 2;
  }
  const std::string launcher = argv[1], programs = argv[2];
  int seconds = 5;
  bool one_cpu = false;
  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (word == "--one-cpu") one_cpu = true;
  }
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof all, &all);
  if (one_cpu) {
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);  // the launcher inherits it
  }
  Subprocess qx9({launcher, "boot", "--listen", "127.0.0.1:0", "--board", "off", "--deadline", "2s", "reqecho",
                  programs + "/poller.com", programs + "/faults.com"});
  if (one_cpu) sched_setaffinity(0, sizeof all, &all);
  qx9.read_until([&] { return qx9.err().find("listening on http://127.0.0.1:") != std::string::npos &&
                              qx9.err().find("/\n") != std::string::npos; });
  const std::string& said = qx9.err();
  const std::size_t at = said.find("127.0.0.1:") + 10;
  const auto port = static_cast<std::uint16_t>(std::stoul(said.substr(at)));
  while (status_of(port, "/example1") != 200 || status_of(port, "/alive") != 200) std::this_thread::yield();
  int polled = status_of(port, "/poll");  // its entry may not be installed yet
  while (polled == 404) polled = status_of(port, "/poll");

  std::atomic<bool> going{true};
  std::mutex mutex;
  std::map<std::string, std::map<int, int>> statuses;
  auto ask_again_and_again = [&](std::vector<std::string> paths) {
    while (going) {
      for (const std::string& path : paths) {
        const int status = status_of(port, path);
        std::lock_guard lock(mutex);
        ++statuses[path][status];
      }
    }
  };
  std::vector<std::thread> askers;
  for (int i = 0; i < 3; ++i) askers.emplace_back(ask_again_and_again, std::vector<std::string>{"/spin"});
  askers.emplace_back(ask_again_and_again, std::vector<std::string>{"/recurse", "/alive"});

  std::vector<double> latencies;
  std::map<int, int> probe_statuses;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  for (int probe = 0; Clock::now() < end; ++probe) {
    const Clock::time_point sent = Clock::now();
    ++probe_statuses[status_of(port, probe % 2 == 0 ? "/example1" : "/index.htm")];
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(5));
  }
  going = false;
  for (std::thread& asker : askers) asker.join();
  const Clock::time_point stopping = Clock::now();
  qx9.signal(SIGTERM);
  const int exit_value = qx9.wait();
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();

  std::printf("%s, %d s: poller's page %d\n", one_cpu ? "one CPU" : "all CPUs", seconds, polled);
  std::printf("probes (reqecho's page and index.htm, a new connection each): %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms;",
              latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
  for (const auto& [status, count] : probe_statuses) std::printf(" %d x%d", status, count);
  std::printf("\n");
  for (const auto& [path, counts] : statuses) {
    std::printf("%s:", path.c_str());
    for (const auto& [status, count] : counts) std::printf(" %d x%d", status, count);
    std::printf("\n");
  }
  std::printf("SIGTERM to exit: %.0f ms, exit value %d\n", stop_ms, exit_value);
  const bool held = probe_statuses.size() == 1 && probe_statuses.count(200) == 1 && polled == 200 &&
                    statuses["/alive"].size() == 1 && statuses["/alive"].count(200) == 1 && exit_value == 0;
  return held ? 0 : 1;
}

}  // namespace
}  // namespace qx9::testing

int main(int argc, char* argv[]) { return qx9::testing::hostage(argc, argv); }
