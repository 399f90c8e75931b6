// How many controllers one machine holds: boots N of them, each a `qx9 boot` of
// the nine web programs with its board view (bench/fleet_controllers.h), and
// reports what one takes, idle and after the load, and how long a page takes
// across the fleet. The load is a monitoring system's poll: rounds in which each
// controller is asked once for reqecho's page over a keep-alive connection of
// its own, by a few client threads, each asking its controllers in turn.
//
//   qx9_fleet_bench LAUNCHER [--controllers N] [--rounds R] [--clients T] [--idle-seconds S]
//                   [--cpus-each K]      (each controller on K CPUs; 0: all, the default)
//
// Exits with 1 when a page is not reqecho's 200, or a controller gave no address.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet_controllers.h"
#include "tests/http/loopback_client.h"
#include "tests/support/tool_options.h"

namespace qx9::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string launcher;
  int controllers = 10;
  int rounds = 20;
  int clients = 8;
  int idle_seconds = 5;
  int cpus_each = 0;
};

Settings settings_from(int argc, char* argv[]) {
  Settings settings;
  CLI::App app("How many controllers one machine holds.", "qx9_fleet_bench");
  app.add_option("launcher", settings.launcher, "the qx9 launcher")->required();
  app.add_option("--controllers", settings.controllers);
  app.add_option("--rounds", settings.rounds);
  app.add_option("--clients", settings.clients);
  app.add_option("--idle-seconds", settings.idle_seconds);
  app.add_option("--cpus-each", settings.cpus_each);
  testing::parse_or_exit(app, argc, argv);
  return settings;
}

struct Spread {
  double median = 0, max = 0, total = 0;
};

Spread spread_of(std::vector<double> values) {
  std::ranges::sort(values);
  Spread spread;
  for (const double value : values) spread.total += value;
  if (!values.empty()) {
    spread.median = values[values.size() / 2];
    spread.max = values.back();
  }
  return spread;
}

double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

void report_use(const char* when, const std::vector<ProcessUse>& uses) {
  std::vector<double> rss, pss, threads, files;
  for (const ProcessUse& use : uses) {
    rss.push_back(use.rss_mb);
    pss.push_back(use.pss_mb);
    threads.push_back(use.threads);
    files.push_back(use.open_files);
  }
  const Spread r = spread_of(rss), p = spread_of(pss), t = spread_of(threads), f = spread_of(files);
  std::printf("  %-10s RSS MB median %.1f max %.1f, PSS MB median %.1f (all %.0f), threads median %.0f max %.0f "
              "(all %.0f), open files median %.0f max %.0f\n",
              when, r.median, r.max, p.median, p.total, t.median, t.max, t.total, f.median, f.max);
}

std::vector<ProcessUse> uses_of(const Fleet& fleet) {
  std::vector<ProcessUse> uses;
  for (const FleetMember& member : fleet.members()) uses.push_back(process_use(member.pid));
  return uses;
}

// Milliseconds each request took, every controller once a round; -1 for an
// answer that was not the page.
std::vector<double> poll_pages(const Fleet& fleet, const Settings& settings) {
  const std::size_t count = fleet.members().size();
  std::vector<double> took(count * static_cast<std::size_t>(settings.rounds));
  std::vector<std::thread> clients;
  for (int client = 0; client < settings.clients; ++client) {
    clients.emplace_back([&, client] {
      std::vector<std::unique_ptr<qx9::testing::LoopbackConnection>> connections;
      std::vector<std::size_t> mine;
      for (std::size_t n = static_cast<std::size_t>(client); n < count; n += static_cast<std::size_t>(settings.clients)) {
        mine.push_back(n);
        connections.push_back(std::make_unique<qx9::testing::LoopbackConnection>(fleet.members()[n].web_port));
      }
      for (int round = 0; round < settings.rounds; ++round) {
        for (std::size_t k = 0; k < mine.size(); ++k) {
          const auto start = Clock::now();
          connections[k]->send("GET /example1?round=" + std::to_string(round) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          const qx9::testing::RawResponse response = connections[k]->read_response();
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          const bool page = response.status == 200 && response.body.find("KORRIN CGI example1") != std::string::npos;
          took[static_cast<std::size_t>(round) * count + mine[k]] = page ? ms : -1;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  return took;
}

// Waits until every controller's reqecho has installed its page: the web server
// listens before the programs have started.
void wait_for_pages(const Fleet& fleet) {
  const auto bound = Clock::now() + std::chrono::seconds(60);
  for (const FleetMember& member : fleet.members()) {
    qx9::testing::LoopbackConnection connection(member.web_port);
    for (;;) {
      connection.send("GET /example1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      if (connection.read_response().status == 200) break;
      if (Clock::now() > bound) throw std::runtime_error("a controller's reqecho never served its page");
    }
  }
}

int run(const Settings& settings) {
  const auto boot_start = Clock::now();
  const Fleet fleet(settings.launcher, settings.controllers, settings.cpus_each, std::chrono::seconds(120));
  wait_for_pages(fleet);
  const double boot_s = std::chrono::duration<double>(Clock::now() - boot_start).count();
  std::printf("%d controllers (qx9 boot of the nine web programs and a board view each, on %s), up in %.1f s\n",
              settings.controllers,
              settings.cpus_each == 0 ? "every CPU" : (std::to_string(settings.cpus_each) + " CPUs each").c_str(), boot_s);

  const std::vector<ProcessUse> before = uses_of(fleet);
  std::this_thread::sleep_for(std::chrono::seconds(settings.idle_seconds));
  const std::vector<ProcessUse> idle = uses_of(fleet);
  std::vector<double> idle_cpu;
  for (std::size_t n = 0; n < idle.size(); ++n)
    idle_cpu.push_back((idle[n].cpu_seconds - before[n].cpu_seconds) * 1000 / settings.idle_seconds);
  report_use("idle", idle);
  const Spread cpu = spread_of(idle_cpu);
  std::printf("  %-10s CPU ms a second median %.1f max %.1f (all %.0f: %.2f CPUs)\n", "idle", cpu.median, cpu.max,
              cpu.total, cpu.total / 1000);

  const auto load_start = Clock::now();
  std::vector<double> took = poll_pages(fleet, settings);
  const double load_s = std::chrono::duration<double>(Clock::now() - load_start).count();
  report_use("after load", uses_of(fleet));
  const auto failed = std::ranges::count(took, -1.0);
  std::erase(took, -1.0);
  std::ranges::sort(took);
  std::printf("  page       %zu requests in %.1f s by %d clients: p50 %.3f ms, p99 %.3f ms, max %.3f ms; %td not "
              "the page\n",
              took.size() + static_cast<std::size_t>(failed), load_s, settings.clients, quantile(took, 0.5),
              quantile(took, 0.99), took.empty() ? 0 : took.back(), failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qx9::bench

int main(int argc, char* argv[]) {
  try {
    return qx9::bench::run(qx9::bench::settings_from(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qx9_fleet_bench: %s\n", error.what());
    return 1;
  }
}
