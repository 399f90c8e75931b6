/*
 * Each test runs a board view's HTTP server on a free loopback port, sends it requests written out
 * as raw text, and checks the answers together with the simulated boards behind them. Plain
 * requests open a connection each. Event streams stay open: EventClient reads them event by event,
 * while StuckClient stops reading so that its data piles up in the server. The frame period is
 * zero, so streams hear of changes when a test ends a frame or stops the view. A client has to be
 * subscribed before the change it should hear, so tests read its first events before they go on.
 */
#include "qx9/board_view/board_view.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qx9/board_view/board_json.h"
#include "tests/http/loopback_client.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using nlohmann::json;

// Unpacks a whole gzip body. Input that is cut short or damaged ends the loop with a result other
// than Z_STREAM_END, which fails the test and returns what was unpacked so far.
std::string gunzipped(const std::string& bytes) {
  z_stream stream{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer instead
  // of zlib's own.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  while (result == Z_OK) {
    char chunk[65536];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    // inflate lowers avail_out by what it wrote, so the difference is the part of the chunk that
    // holds output; the last round seldom fills it.
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  EXPECT_EQ(result, Z_STREAM_END);
  return out;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  // Stream buffer iterators copy each byte, white space included. A file that did not open gives
  // an empty string besides the failure above.
  return {std::istreambuf_iterator<char>(in), {}};
}

// The board view of a fresh controller, on a free port.
class BoardViewTest : public testing::SimulatedController {
 protected:
  BoardViewTest() { controller().bus().enable_chip_selects(Evk7Port::kChipSelect); }

  static HttpServerOptions free_port() {
    HttpServerOptions options;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // port chosen is known only from the view's url once it is up.
    options.port = 0;
    return options;
  }
  // The last colon is the one before the port, as the scheme has a colon too.
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(view.url().substr(view.url().rfind(':') + 1))); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // Extra headers must be whole lines, each with its CR LF, because the blank line that ends the
  // head is added right after them.
  testing::RawResponse get(const std::string& path, const std::string& headers = "") {
    return testing::send_once(port(), "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" +
                                          headers + "\r\n");
  }
  // The default type is JSON because the view refuses a POST of another type with 403 before it
  // looks at the body.
  testing::RawResponse post(const std::string& path, const std::string& body,
                            const std::string& headers = "Content-Type: application/json\r\n") {
    return testing::send_once(port(), "POST " + path + " HTTP/1.1\r\nHost: " + host() +
                                          "\r\nConnection: close\r\n" + headers +
                                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // Small enough for a test to take every stream. The refusal's expected text below names this
  // number.
  static constexpr unsigned kStreams = 3;
  // Frames end when the test ends them.
  BoardView view{controller(), free_port(), BoardViewLimits{kStreams, std::chrono::milliseconds(0)}};
};

TEST_F(BoardViewTest, ServesThePageAndWhatItLoadsAsTheyAre) {
  const std::string page = QX9_SOURCE_DIR "/qx9/board_view/page/";
  struct Case {
    std::string path;
    std::string file;
    const char* type;
  };
  // The elements script must stay third: the size check at the end of the test finds it as
  // cases[2].
  std::vector<Case> cases{
      {"/", page + "index.html", "text/html; charset=utf-8"},
      {"/board_view.css", page + "board_view.css", "text/css; charset=utf-8"},
      {"/wokwi-elements.js",
       QX9_SOURCE_DIR "/tests/browser/node_modules/@wokwi/elements/dist/wokwi-elements.bundle.min.js",
       "text/javascript; charset=utf-8"},
  };
  for (const char* module : {"board_view", "boards", "bus_time", "dom", "event_link", "lane_painter", "port_trace",
                             "programs", "signal_history", "time_axis", "timing_lanes", "timing_view"})
    cases.push_back({"/" + std::string(module) + ".js", page + module + ".js", "text/javascript; charset=utf-8"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const testing::RawResponse answer = get(c.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), c.type);
    EXPECT_EQ(answer.body, file_bytes(c.file));
    // Sixteen characters between two quotation marks.
    EXPECT_EQ(answer.header("etag").size(), 18u);
    EXPECT_EQ(answer.header("vary"), "accept-encoding");
    EXPECT_FALSE(answer.has_header("content-encoding"));

    // The server passes over br and picks gzip from the list. Both forms carry the same tag, so a
    // tag got with one also matches a request for the other, and Vary tells caches to keep the two
    // apart.
    const testing::RawResponse compressed = get(c.path, "Accept-Encoding: br, gzip\r\n");
    EXPECT_EQ(compressed.status, 200);
    EXPECT_EQ(compressed.header("content-encoding"), "gzip");
    EXPECT_EQ(compressed.header("etag"), answer.header("etag"));
    EXPECT_EQ(gunzipped(compressed.body), answer.body);

    // The file's tag comes second, after a weak one that does not match, so the server has to go
    // through the whole list. A match sends no body; a tag of the right form that is not the
    // file's gets the full answer.
    const testing::RawResponse cached = get(c.path, "If-None-Match: W/\"x\", " + answer.header("etag") + "\r\n");
    EXPECT_EQ(cached.status, 304);
    EXPECT_EQ(cached.body, "");
    EXPECT_EQ(cached.header("etag"), answer.header("etag"));
    EXPECT_EQ(get(c.path, "If-None-Match: \"0000000000000000\"\r\n").status, 200);
  }
  const testing::RawResponse elements = get("/wokwi-elements.js", "Accept-Encoding: gzip\r\n");
  EXPECT_LT(elements.body.size(), file_bytes(cases[2].file).size() / 3) << "the elements script compresses well";
}

TEST_F(BoardViewTest, NoAnswerMayBeFramedOrReadByAnotherSite) {
  // A page, the state, an unknown name, a POST without a pin and a foreign Host: the headers must
  // be on refusals as well as on what is served.
  for (const testing::RawResponse& answer : {get("/"), get("/state"), get("/nothing"), post("/evk7/pins", "{}"),
                                             testing::send_once(port(), "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")}) {
    EXPECT_EQ(answer.header("content-security-policy"), "frame-ancestors 'none'");
    EXPECT_EQ(answer.header("x-frame-options"), "DENY");
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(answer.header("cross-origin-resource-policy"), "same-origin");
  }
}

TEST_F(BoardViewTest, RefusesWhatAnotherSiteCanSendAndThePinStays) {
  const std::string own = "http://" + host();
  // This is 22 bytes long, the Content-Length written out in the cases below. Changing it means
  // changing those, and the 24 of the case that appends "=1".
  const std::string pin = R"({"pin": 6, "level": 1})";
  const std::string wrong_host = "the board view answers only to " + host() + " or localhost, not to Host \"";
  // Where a request breaks two rules, the answer shows which is checked first: the first case has
  // both a foreign Origin and a text/plain body, and is refused for its Origin. An HTTP/1.0
  // request without a Host is refused like a wrong one, with an empty name in the message.
  const struct {
    std::string request;
    int status;
    std::string answer;
  } cases[] = {
      // fetch(..., {mode: "no-cors"}) sends text/plain; with application/json a browser first asks
      {"POST /evk7/pins HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://127.0.0.1:9000\r\n"
       "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: 22\r\n\r\n" + pin,
       403, "the board view takes requests from its own page only, not from \"http://127.0.0.1:9000\"\n"},
      {"OPTIONS /evk7/pins HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://127.0.0.1:9000\r\n"
       "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n",
       405, "405 Method Not Allowed\n"},
      // a form of type text/plain, with no Origin (an old browser) or its own
      {"POST /evk7/pins HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: text/plain\r\n"
       "Content-Length: 22\r\n\r\n" + pin,
       403, "a POST to the board view must be Content-Type: application/json\n"},
      {"POST /evk7/pins HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + own +
       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 22\r\n\r\n" + pin,
       403, "a POST to the board view must be Content-Type: application/json\n"},
      // a rebound DNS name
      {"POST /evk7/pins HTTP/1.1\r\nHost: evil.example:" + std::to_string(port()) +
       "\r\nContent-Type: application/json\r\nContent-Length: 22\r\n\r\n" + pin,
       421, wrong_host + "evil.example:" + std::to_string(port()) + "\"\n"},
      {"GET /state HTTP/1.1\r\nHost: evil.example:" + std::to_string(port()) + "\r\n\r\n", 421,
       wrong_host + "evil.example:" + std::to_string(port()) + "\"\n"},
      {"GET /state HTTP/1.0\r\n\r\n", 421, wrong_host + "\"\n"},
      // what a form of type text/plain makes of {"pin":9,"pin":6,...}
      {"POST /evk7/pins HTTP/1.1\r\nHost: " + host() +
       "\r\nContent-Type: application/json\r\nContent-Length: 35\r\n\r\n{\"pin\":9,\"pin\":6,\"level\":1,\"x\":\"=\"}",
       400, "the body names a member twice\n"},
      {"POST /evk7/pins HTTP/1.1\r\nHost: " + host() +
       "\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n" + pin + "=1",
       400, "the body is not one JSON value\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const testing::RawResponse answer = testing::send_once(port(), c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    // Checked after each case, so a request that is answered with a refusal but still moves the
    // pin fails here.
    EXPECT_EQ(controller().boards().evk7().state(), Evk7State{}) << "the pin stays";
  }
  // The same body with the view's own Origin and the JSON type goes through, so the refusals above
  // are not due to the body. Pin 6 is bit 6, 0x40: driven, driven high, and high at the pin.
  EXPECT_EQ(post("/evk7/pins", pin, "Origin: " + own + "\r\nContent-Type: application/json\r\n").status, 204);
  EXPECT_EQ(controller().boards().evk7().state(), (Evk7State{0, 0x40, 0x40, 0x40})) << "its own page drives it";
}

TEST_F(BoardViewTest, SaysOnceWhenItIsReachableFromOtherMachines) {
  HttpServerOptions everywhere = free_port();
  everywhere.host = "0.0.0.0";
  // The notice is given while the view is made. The comparison is with the whole list, so it also
  // shows that the fixture's own loopback view says nothing.
  const BoardView open{controller(), everywhere};
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{"qx9: board view: 0.0.0.0 is reachable from other machines, and "
                                                    "whoever reaches it drives the EVK7 pins"}));
}

TEST_F(BoardViewTest, StateIsTheWholeMachineAsJson) {
  const testing::RawResponse answer = get("/state");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  json expected = json::parse(R"({
    "time": 0,
    "latches": [{"port": 256, "value": 0}, {"port": 257, "value": 0}],
    "evk7": {"latch": 0, "driven": 0, "driven_levels": 0, "levels": 0},
    "rises": {"latches": [[0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0]], "pins": [0, 0, 0, 0, 0, 0, 0, 0]},
    "programs": [],
    "ports": [],
    "signals": []
  })");
  expected["lcd"] = lcd_json(LcdState{});
  EXPECT_EQ(json::parse(answer.body), expected);
}

TEST_F(BoardViewTest, PostedPinsDriveTheEvk7Inputs) {
  // The cases build on each other. Pin 3 high gives driven 0x08; pin 5 low adds 0x20 to driven but
  // nothing to the levels; releasing pin 3 leaves driven 0x20 and no level. The two bad bodies,
  // one with the first number past the last pin, must leave exactly that.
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
      {"pin=3", 400, "the body is not one JSON value\n", {0, 0x20, 0x00, 0x00}},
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
  // A known name with the wrong method is 405, while a name the view does not have is 404.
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
    connection_.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    // Stops at the end of the head, since the body of a stream has no end to wait for. When the
    // constructor returns, the server has answered, so the stream is already taken or refused.
    head = connection_.read_response(/*to_head=*/true);
  }
  // The next event's lines. An event never holds a CR LF (its JSON escapes one),
  // so each chunk's data ends at the first.
  std::string next() {
    std::size_t end;
    // Events end with a blank line and need not match chunks: an event may take several chunks,
    // and what follows it in data_ is kept for the next call.
    while ((end = data_.find("\n\n")) == std::string::npos) {
      // A chunk starts with its size in hexadecimal on a line of its own. Cutting the data to that
      // size drops the CR LF after it.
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
  // A line that starts with a colon is a comment in an event stream. It comes first and carries no
  // data, so each test takes it off before the state.
  EXPECT_EQ(client.next(), ":");
  const std::string state = client.next();
  ASSERT_TRUE(state.starts_with("data: "));
  EXPECT_EQ(json::parse(state.substr(6))["kind"], "state");
  controller().bus().out8(0x101, 0xFF);
  view.model().end_frame();
  // Compared as text, which works because the JSON library writes an object's members in
  // alphabetical order. The time is 0 because the write was the first access.
  EXPECT_EQ(client.next(),
            R"(data: {"kind":"latches","latches":[{"port":256,"value":0},{"port":257,"value":255}],)"
            R"("rises":[[0,0,0,0,0,0,0,0],[1,1,1,1,1,1,1,1]],"time":0})");
}

TEST_F(BoardViewTest, StreamsToAtMostItsLimitOfClients) {
  // Holding the clients here keeps their connections open, so the streams stay taken until the
  // test ends.
  std::vector<std::unique_ptr<EventClient>> clients;
  for (unsigned i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<EventClient>(port()));
    EXPECT_EQ(clients.back()->head.status, 200);
  }
  const testing::RawResponse refused = get("/events");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "the board view already streams to 3 clients, each keeping up; close one, or start qx9 "
                          "with a larger --board-clients\n");
  EXPECT_EQ(get("/state").status, 200) << "the rest is served as before";
}

TEST_F(BoardViewTest, AtItsStopEveryStreamHearsTheProgramsEndsAndTheEnd) {
  EventClient client(port());
  EXPECT_EQ(client.next(), ":");
  EXPECT_EQ(json::parse(client.next().substr(6))["kind"], "state");
  run("brief", [](int, char*[]) { return 4; });
  // No frame is ended by hand: stop must send the program's end, then "stopped", and then close
  // the connection. Two seconds is the most it may take over that.
  view.stop(std::chrono::seconds(2));
  EXPECT_EQ(client.next(),
            R"(data: {"index":0,"kind":"program","program":{"exit_value":4,"name":"brief","passes":0,"state":"ended"}})");
  EXPECT_EQ(client.next(), R"(data: {"kind":"stopped","time":0})");
  EXPECT_TRUE(client.connection().closed_within(std::chrono::seconds(10)));
}

// A subscriber that never reads, with a small receive window, so the sockets
// between it and the server hold little.
class StuckClient {
 public:
  explicit StuckClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Set before connecting, because TCP settles the scale of the receive window during the
    // handshake. A larger window would let the system take in much of what the client never reads.
    const int window = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(::send(fd_, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  }
  // Reads up to the end of the whole state, the stream's first event: from then
  // on the client is subscribed, and reads no more.
  void read_state() {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions are needed. The opening comment also ends in a blank line and its chunk's CR
    // LF, and the kind may arrive before the rest of the state does.
    while (seen.find("\"kind\":\"state\"") == std::string::npos || !seen.ends_with("\n\n\r\n")) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      // Each wait gets only what is left of the ten seconds, so a server that sends in small
      // pieces cannot stretch the total.
      ASSERT_TRUE(left.count() > 0 && ::poll(&ready, 1, static_cast<int>(left.count())) == 1)
          << "no whole state within 10 s; got " << seen.size() << " bytes";
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      ASSERT_GT(got, 0);
      seen.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ~StuckClient() { ::close(fd_); }
  // The object owns its socket, and a copy would close the same descriptor a second time.
  StuckClient(const StuckClient&) = delete;
  StuckClient& operator=(const StuckClient&) = delete;

  // Reads what is left; whether the server has closed the connection by then.
  bool closed_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Bytes already on their way come before the end of the connection, so they have to be read
    // off first.
    for (char chunk[65536];;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero bytes is an orderly close. A server that drops a connection with data still unsent
      // may reset it instead, and that counts as closed too.
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }

 private:
  int fd_;
};

TEST_F(BoardViewTest, AClientThatNeverReadsNeverHoldsUpTheBus) {
  StuckClient stuck(port());
  // Subscribes before the flood. A client that came later would get one state and none of the 5000
  // events.
  stuck.read_state();
  // Far more than the stream may queue and the sockets hold (the server's send
  // buffer grows to 4 MiB at most): each write changes the display and ends a
  // frame, so each is an event of over a kilobyte.
  for (int i = 0; i < 5000; ++i) {
    controller().bus().out8(Hd44780::kDataPort, static_cast<std::uint8_t>('A' + i % 26));
    // Lets the display finish each character before the next one is written.
    controller().bus().advance(Hd44780::kDataTime);
    view.model().end_frame();
  }
  controller().bus().out8(0x100, 0x77);  // the last change
  view.model().end_frame();
  const json state = json::parse(get("/state").body);
  EXPECT_EQ(state["latches"][0]["value"], 0x77);
  // The display memory holds 80 characters in two rows of 40, and 4960 is 62 times 80. Write 4960
  // therefore starts a new round at row 0, column 0, with 'U' (4960 % 26 is 20), and write 4959
  // was the last to reach row 1, column 39, with 'T'.
  EXPECT_EQ(state["lcd"]["ddram"][0][0], 'A' + 4960 % 26);  // the last of every 80 writes lands there
  EXPECT_EQ(state["lcd"]["ddram"][1][39], 'A' + 4959 % 26);
  EXPECT_TRUE(stuck.closed_within(std::chrono::seconds(10)));
}

// A console's last 16 KiB, as one event of that size at the frame's end.
void write_console_frame(BoardView& view, char fill) {
  // The text is as long as the console may get, so it replaces everything there. The bus time does
  // not move, so the frame holds this one event.
  view.console_written(0, std::string(BoardModel::kConsoleBytes, fill));
  view.model().end_frame();
}

// Drops the six characters of "data: ". It is for data events only: on the opening ":" substr
// would throw.
std::string kind_of(const std::string& event) { return json::parse(event.substr(6))["kind"]; }

TEST_F(BoardViewTest, WithEveryStreamTakenAStalledClientMakesRoomAndNeverOneThatReads) {
  EventClient first(port());
  EventClient second(port());
  for (EventClient* reader : {&first, &second}) {
    EXPECT_EQ(reader->next(), ":");
    EXPECT_EQ(kind_of(reader->next()), "state");
  }
  // The third client takes the last of the kStreams streams.
  StuckClient stuck(port());
  stuck.read_state();
  // Far more than the stuck client's sockets hold, and than a stream that keeps
  // up leaves unsent; each reader takes each event as it comes.
  for (char fill = 'a'; fill < 'k'; ++fill) {
    write_console_frame(view, fill);
    for (EventClient* reader : {&first, &second}) EXPECT_EQ(kind_of(reader->next()), "console");
  }
  // This request finds no free stream, and the view cuts off the client that is behind to serve
  // it.
  EventClient third(port());
  EXPECT_EQ(third.head.status, 200);
  EXPECT_TRUE(stuck.closed_within(std::chrono::seconds(10))) << "the stuck client made room";
  EXPECT_EQ(third.next(), ":");
  EXPECT_EQ(kind_of(third.next()), "state");
  // Now the three clients left have read everything, so nobody can be cut off and the next request
  // is refused.
  const testing::RawResponse refused = get("/events");
  EXPECT_EQ(refused.status, 503) << "every stream's client keeps up";
  controller().bus().out8(0x100, 0x42);
  view.model().end_frame();
  for (EventClient* reader : {&first, &second, &third}) EXPECT_EQ(kind_of(reader->next()), "latches");
}

TEST_F(BoardViewTest, AClientStalledPastItsUnsentBoundIsCutOffAndTheReadersHearOn) {
  BoardView strict(controller(), free_port(),
                   BoardViewLimits{kStreams, std::chrono::milliseconds(0), 64 * 1024, std::chrono::milliseconds(0)});
  const auto strict_port = static_cast<std::uint16_t>(std::stoi(strict.url().substr(strict.url().rfind(':') + 1)));
  EventClient reader(strict_port);
  EXPECT_EQ(reader.next(), ":");
  EXPECT_EQ(kind_of(reader.next()), "state");
  StuckClient stuck(strict_port);
  stuck.read_state();
  for (char fill = 'a'; fill < 'k'; ++fill) {
    write_console_frame(strict, fill);
    EXPECT_EQ(kind_of(reader.next()), "console");
  }
  // Only two of the three streams are taken, so the client is cut off for its backlog alone and
  // not to make room for another.
  EXPECT_TRUE(stuck.closed_within(std::chrono::seconds(10)));
  strict.console_written(0, "on");
  strict.model().end_frame();
  // The reader's next event is the new text, so cutting off the other client neither ended its
  // stream nor put anything extra into it.
  EXPECT_EQ(reader.next(), R"(data: {"index":0,"kind":"console","text":"on"})");
  strict.stop(std::chrono::seconds(1));
}

}  // namespace
}  // namespace qx9
