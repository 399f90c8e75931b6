// How late a call's deadline answers: a server whose response deadline is 1 ms
// (as `--deadline 1ms`), its handler never answering, and the time from the
// request's last byte to the 503's last, for an answer deferred to another
// thread and for a handler that keeps its worker. The deadline watch should
// answer within a few milliseconds of the deadline; the counters say how late.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/checks.h"
#include "qx9/http/http_server.h"

namespace qx9::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "GET /late HTTP/1.1\r\nHost: c\r\n\r\n";
constexpr std::string_view kTooLate = "503 Service Unavailable: the program did not answer in time\n";

// One request on a connection of its own; the answer read to its end.
std::string ask(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
    char bytes[512];
    ssize_t got;
    while ((got = ::recv(fd, bytes, sizeof bytes, 0)) > 0) answer.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

// `settle` runs after each request, off the clock.
void measure(benchmark::State& state, const HttpHandler& handler, const std::function<void()>& settle = [] {}) {
  Diagnostics quiet([](std::string_view) {});
  HttpServerOptions options;
  options.port = 0;
  options.threads = 1;
  options.response_deadline = std::chrono::milliseconds(1);
  options.stuck_handler_bound = std::chrono::seconds(60);  // not what answers
  HttpServer server(options, handler, quiet);
  std::vector<double> late_ms;
  for (auto _ : state) {
    const Clock::time_point asked = Clock::now();
    const std::string answer = ask(server.port());
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    state.SetIterationTime(took);
    late_ms.push_back(took * 1000 - 1);
    if (!answer.ends_with(kTooLate)) return fail(state, "no 503 past the deadline: " + answer);
    state.PauseTiming();
    settle();
    state.ResumeTiming();
  }
  std::sort(late_ms.begin(), late_ms.end());
  state.counters["p50_late_ms"] = late_ms[late_ms.size() / 2];
  state.counters["max_late_ms"] = late_ms.back();
  server.stop(std::chrono::milliseconds(0));
}

void Deadline1ms_deferred_answer_never_given(benchmark::State& state) {
  std::mutex mutex;
  std::vector<std::shared_ptr<DeferredAnswer>> kept;
  measure(state, [&](const HttpRequest&, HttpResponse& response) {
    std::lock_guard lock(mutex);
    kept.push_back(response.defer());
  });
}
BENCHMARK(Deadline1ms_deferred_answer_never_given)->UseManualTime()->Unit(benchmark::kMillisecond);

void Deadline1ms_handler_keeps_its_worker(benchmark::State& state) {
  // Each call waits 20 ms, well past its deadline, as a program's function that
  // runs long on the server's thread; the next request waits for its return.
  std::atomic<int> returned{0};
  int asked = 0;
  measure(
      state,
      [&](const HttpRequest&, HttpResponse& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response.status = 204;
        returned.fetch_add(1);
        returned.notify_all();
      },
      [&] {
        ++asked;
        for (int now = returned.load(); now < asked; now = returned.load()) returned.wait(now);
      });
}
BENCHMARK(Deadline1ms_handler_keeps_its_worker)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx9::bench
