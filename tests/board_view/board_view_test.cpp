#include "qx9/board_view/board_view.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <string>

#include "qx9/board_view/board_json.h"
#include "tests/http/loopback_client.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using nlohmann::json;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The board view of a fresh controller, on a free port.
class BoardViewTest : public testing::SimulatedController {
 protected:
  BoardViewTest() { controller().bus().enable_chip_selects(Evk7Port::kChipSelect); }

  static HttpServerOptions free_port() {
    HttpServerOptions options;
    options.port = 0;
    return options;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(view.url().substr(view.url().rfind(':') + 1))); }
  testing::RawResponse get(const std::string& path) {
    return testing::send_once(port(), "GET " + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n");
  }
  testing::RawResponse post(const std::string& path, const std::string& body) {
    return testing::send_once(port(), "POST " + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  BoardView view{controller(), free_port()};
};

TEST_F(BoardViewTest, ServesThePageAndWhatItLoadsAsTheyAre) {
  const std::string page = QX9_SOURCE_DIR "/qx9/board_view/page/";
  const struct {
    const char* path;
    std::string file;
    const char* type;
  } cases[] = {
      {"/", page + "index.html", "text/html; charset=utf-8"},
      {"/board_view.js", page + "board_view.js", "text/javascript; charset=utf-8"},
      {"/board_view.css", page + "board_view.css", "text/css; charset=utf-8"},
      {"/wokwi-elements.js",
       QX9_SOURCE_DIR "/tests/browser/node_modules/@wokwi/elements/dist/wokwi-elements.bundle.min.js",
       "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const testing::RawResponse answer = get(c.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), c.type);
    EXPECT_EQ(answer.body, file_bytes(c.file));
  }
}

TEST_F(BoardViewTest, StateIsTheWholeMachineAsJson) {
  const testing::RawResponse answer = get("/state");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  json expected = json::parse(R"({
    "time": 0,
    "latches": [{"port": 256, "value": 0}, {"port": 257, "value": 0}],
    "evk7": {"latch": 0, "driven": 0, "driven_levels": 0, "levels": 0},
    "programs": [],
    "ports": []
  })");
  expected["lcd"] = lcd_json(LcdState{});
  EXPECT_EQ(json::parse(answer.body), expected);
}

TEST_F(BoardViewTest, PostedPinsDriveTheEvk7Inputs) {
  const struct {
    const char* body;
    int status;
    const char* answer;
    Evk7State after;
  } cases[] = {
      {R"({"pin": 3, "level": 1})", 204, "", {0, 0x08, 0x08, 0x08}},
      {R"({"pin": 5, "level": 0})", 204, "", {0, 0x28, 0x08, 0x08}},
      {R"({"pin": 3, "release": true})", 204, "", {0, 0x20, 0x00, 0x00}},
      {R"({"pin": 8, "level": 1})", 400, "\"pin\" must be a whole number from 0 to 7\n", {0, 0x20, 0x00, 0x00}},
      {"pin=3", 400, "the body is not JSON\n", {0, 0x20, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const testing::RawResponse answer = post("/evk7/pins", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(controller().boards().evk7().state(), c.after);
  }
}

TEST_F(BoardViewTest, AnswersOtherMethodsAndNamesWithTheirStatus) {
  EXPECT_EQ(get("/evk7/pins").status, 405);
  EXPECT_EQ(post("/state", "{}").status, 405);
  EXPECT_EQ(post("/", "{}").status, 405);
  const testing::RawResponse missing = get("/index.htm");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "the board view has nothing under this name\n");
}

// An event stream's client: the events of a chunked answer, one at a time.
class EventClient {
 public:
  explicit EventClient(std::uint16_t port) : connection_(port) {
    connection_.send("GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
    head = connection_.read_response(/*to_head=*/true);
  }
  // The next event's lines. An event never holds a CR LF (its JSON escapes one),
  // so each chunk's data ends at the first.
  std::string next() {
    std::size_t end;
    while ((end = data_.find("\n\n")) == std::string::npos) {
      const std::size_t size = std::stoul(connection_.receive_until("\r\n"), nullptr, 16);
      data_ += connection_.receive_until("\r\n").substr(0, size);
    }
    std::string event = data_.substr(0, end);
    data_.erase(0, end + 2);
    return event;
  }
  testing::LoopbackConnection& connection() { return connection_; }
  testing::RawResponse head;

 private:
  testing::LoopbackConnection connection_;
  std::string data_;
};

TEST_F(BoardViewTest, EventsStreamTheStateThenEachChange) {
  EventClient client(port());
  EXPECT_EQ(client.head.status, 200);
  EXPECT_EQ(client.head.header("content-type"), "text/event-stream");
  EXPECT_EQ(client.next(), ":");
  const std::string state = client.next();
  ASSERT_TRUE(state.starts_with("data: "));
  EXPECT_EQ(json::parse(state.substr(6))["kind"], "state");
  controller().bus().out8(0x101, 0xFF);
  EXPECT_EQ(client.next(),
            R"(data: {"kind":"latches","latches":[{"port":256,"value":0},{"port":257,"value":255}],"time":0})");
}

// A subscriber that never reads, with a small receive window, so the sockets
// between it and the server hold little.
class StuckClient {
 public:
  explicit StuckClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int window = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /events HTTP/1.1\r\nHost: b\r\n\r\n";
    EXPECT_EQ(::send(fd_, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  }
  ~StuckClient() { ::close(fd_); }
  StuckClient(const StuckClient&) = delete;
  StuckClient& operator=(const StuckClient&) = delete;

  // Reads what is left; whether the server has closed the connection by then.
  bool closed_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (char chunk[65536];;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }

 private:
  int fd_;
};

TEST_F(BoardViewTest, AClientThatNeverReadsNeverHoldsUpTheBus) {
  StuckClient stuck(port());
  EXPECT_EQ(json::parse(get("/state").body)["lcd"]["ddram"][0][0], ' ');  // subscribed by now
  // Far more than the stream may queue and the sockets hold (the server's send
  // buffer grows to 4 MiB at most): each write changes the display, so each is an
  // event of over a kilobyte.
  for (int i = 0; i < 5000; ++i) {
    controller().bus().out8(Hd44780::kDataPort, static_cast<std::uint8_t>('A' + i % 26));
    controller().bus().advance(Hd44780::kDataTime);
  }
  controller().bus().out8(0x100, 0x77);  // the last change
  // Once the view has taken in the last change it has sent all the others, and
  // the client that did not read them has been cut off.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  json state = json::parse(get("/state").body);
  while (state["latches"][0]["value"] != 0x77 && std::chrono::steady_clock::now() < deadline)
    state = json::parse(get("/state").body);
  EXPECT_EQ(state["lcd"]["ddram"][0][0], 'A' + 4960 % 26);  // the last of every 80 writes lands there
  EXPECT_EQ(state["lcd"]["ddram"][1][39], 'A' + 4959 % 26);
  EXPECT_TRUE(stuck.closed_within(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qx9
