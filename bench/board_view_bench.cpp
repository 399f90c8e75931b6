// The delay from a port write to its event at a client of the board view: a latch
// written on the bus, the event read off a loopback socket subscribed to /events,
// as a browser's would be. Each iteration is one write and the wait for its event.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "bench/checks.h"
#include "qx9/board_view/board_view.h"
#include "qx9/os/controller.h"

namespace qx9::bench {
namespace {

constexpr int kReadBoundMs = 5000;

// A subscriber to /events that reads what comes, a chunk at a time.
class EventReader {
 public:
  explicit EventReader(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    connected_ = connected_ && ::send(fd_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  }
  ~EventReader() { ::close(fd_); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Reads until `text` has come; false if the connection ends or stays silent.
  bool read_until(const std::string& text) {
    while (received_.find(text) == std::string::npos) {
      pollfd ready{fd_, POLLIN, 0};
      if (!connected_ || ::poll(&ready, 1, kReadBoundMs) != 1) return false;
      char chunk[8192];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    received_.erase(0, received_.find(text) + text.size());
    return true;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// Each write `apart` after the last one's event: 0 is writes back to back, each
// told with the frame after the last (BoardModel::kFrame); past a frame with
// nothing new the model idles, and a lone write is told at once.
void latch_writes(benchmark::State& state, std::chrono::milliseconds apart) {
  Controller controller(QX9_SOURCE_DIR "/drive");
  HttpServerOptions options;
  options.port = 0;
  BoardView view(controller, options);
  const std::string url = view.url();
  EventReader reader(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  if (!reader.read_until("\"kind\":\"state\"")) return fail(state, "no state came from /events");
  std::uint8_t value = 0;
  for (auto _ : state) {
    if (apart.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(apart);
      state.ResumeTiming();
    }
    controller.bus().out8(ZentaLatches::kFirstPort, ++value);
    const std::string event = "{\"port\":256,\"value\":" + std::to_string(value) + "}";
    if (!reader.read_until(event)) {
      fail(state, "the event of the write of " + std::to_string(value) + " never came");
      break;
    }
  }
}
void BoardViewEvent_latch_write(benchmark::State& state) { latch_writes(state, std::chrono::milliseconds(0)); }
BENCHMARK(BoardViewEvent_latch_write)->UseRealTime();

void BoardViewEvent_lone_latch_write(benchmark::State& state) {
  latch_writes(state, 2 * BoardModel::kFrame + std::chrono::milliseconds(5));
}
BENCHMARK(BoardViewEvent_lone_latch_write)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace qx9::bench
