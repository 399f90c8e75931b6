// The front end's read loop over a real connection: the input's bytes are sent
// to a server on loopback once whole and once cut into pieces, any number of
// requests pipelined, then the client says it is done. Whatever the bytes, the
// server neither crashes nor hangs, it closes the connection once the client is
// done, and how the bytes were cut changes neither what the handler was given
// nor what the client got back (but the Date, and the "100 Continue" a client
// waiting for its body's turn gets).
//
// Input: how many piece sizes follow (mod 8) and the sizes (0 counts as 1); the
// rest is the bytes sent, cut into pieces of those sizes in turn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qx9/http/http_server.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace qx9::fuzz {
namespace {

// What the handler was given, one line a request.
class Seen {
 public:
  void add(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    text_ += fmt::format("{} {} ? {} host {} body {}\n", static_cast<int>(request.method), request.path, request.query,
                         request.host, request.body);
  }
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

struct Server {
  Server()
      : diagnostics([](std::string_view) {}),
        http(options(), [this](const HttpRequest& request, HttpResponse& response) {
          seen.add(request);
          response.content_type = "text/plain";
          response.copy_body("served " + std::string(request.path) + " " + std::to_string(request.body.size()));
        }, diagnostics) {}

  static HttpServerOptions options() {
    HttpServerOptions options;
    options.port = 0;
    options.threads = 1;
    return options;
  }

  Seen seen;
  Diagnostics diagnostics;
  HttpServer http;
};

Server& server() {
  static Server* const running = new Server;
  return *running;
}

// Everything the server sends until it closes, the Date headers and the
// "100 Continue" answers taken out.
std::string exchange(std::uint16_t port, std::string_view bytes, const std::vector<std::size_t>& pieces) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Each from another loopback address: the server closes first, and the
  // connections it keeps in TIME_WAIT would soon take every port of one.
  static std::uint32_t clients = 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + clients++ % 250);
  check(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0, "cannot bind the client");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's alarm interrupts the calls below now and then: each is made again.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    check(errno == EINTR, "cannot connect: {}", std::strerror(errno));
    pollfd connected{fd, POLLOUT, 0};
    while (::poll(&connected, 1, 10000) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    check(error == 0, "cannot connect: {}", std::strerror(error));
  }
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t size = pieces.empty() ? bytes.size() : std::min(pieces[i % pieces.size()], bytes.size() - at);
    // A server that closed early refuses the rest; what it answered is read below.
    const ssize_t sent = ::send(fd, bytes.data() + at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    at += static_cast<std::size_t>(sent);
    // Time for the server to read each piece on its own.
    if (!pieces.empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answers;
  char buffer[16384];
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    const int ready_count = ::poll(&ready, 1, 10000);
    if (ready_count < 0 && errno == EINTR) continue;
    check(ready_count == 1, "the server neither answered nor closed within 10 s");
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answers.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::string kept;
  for (std::size_t line = 0; line < answers.size();) {
    const std::size_t end = std::min(answers.find("\r\n", line), answers.size() - 2) + 2;
    const std::string_view text = std::string_view(answers).substr(line, end - line);
    if (!text.starts_with("Date: ")) kept += text;
    line = end;
  }
  for (std::size_t found; (found = kept.find("HTTP/1.1 100 Continue\r\n\r\n")) != std::string::npos;) {
    kept.erase(found, 25);
  }
  return kept;
}

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::vector<std::size_t> pieces(input.byte() % 8);
  for (std::size_t& piece : pieces) piece = std::max<std::size_t>(1, input.byte());
  const std::string_view bytes = input.rest();
  Server& target = server();
  target.seen.take();
  const std::string whole = exchange(target.http.port(), bytes, {});
  const std::string seen_whole = target.seen.take();
  if (pieces.empty()) return;
  const std::string cut = exchange(target.http.port(), bytes, pieces);
  const std::string seen_cut = target.seen.take();
  // A refusal while a "100 Continue" is on its way closes without it.
  if (std::string_view(bytes).find("100-continue") != std::string_view::npos) return;
  check(seen_whole == seen_cut, "the handler was given\n{}whole, and\n{}cut", seen_whole, seen_cut);
  check(whole == cut, "the client got\n{}\nwhole, and\n{}\ncut", whole, cut);
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx9::fuzz::fuzz_one(data, size);
  return 0;
}
