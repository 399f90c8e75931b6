// Load and attack at once, against the launcher as a user starts it: keep-alive
// clients ask reqecho, formpair and pinstate for their pages while thousands of
// slow clients trickle request heads one byte at a time, and a probe arrives as a
// new client every few milliseconds. Every answer must be well formed and the same
// bytes as the same request gets from an idle server, none lost, none 5xx, the
// probes' 99th percentile under 100 ms; afterwards the console holds only the
// programs' start lines and nothing is reported leaked.
//
//   qx9_attack LAUNCHER [--seconds S] [--slow N] [--keepalive N] [--p99-bound-ms N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/tool_options.h"

namespace qx9::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string launcher;
  int seconds = 20;
  int slow = 5000;
  int keepalive = 64;
  long p99_bound_ms = 100;
};

Settings settings_from(int argc, char* argv[]) {
  Settings settings;
  CLI::App app("Slow and keep-alive clients against the launcher's server.", "qx9_attack");
  app.add_option("launcher", settings.launcher, "the qx9 launcher")->required();
  app.add_option("--seconds", settings.seconds);
  app.add_option("--slow", settings.slow);
  app.add_option("--keepalive", settings.keepalive);
  app.add_option("--p99-bound-ms", settings.p99_bound_ms);
  parse_or_exit(app, argc, argv);
  return settings;
}

// The requests the keep-alive clients and the probes cycle through.
std::vector<std::string> requests(const std::string& host) {
  // The position in this list identifies a request everywhere else: expected_ holds the idle
  // answer at the same index, and Connection::request stores that index. Four rounds of two
  // requests plus two single ones make ten.
  std::vector<std::string> all;
  for (int i = 0; i < 4; ++i) {
    all.push_back("GET /example1?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    // The "%3C" is a percent-encoded "<". Content-Length counts the encoded form: for i = 0 the
    // body is 41 bytes long.
    const std::string form = "Testtext1=a" + std::to_string(i) + "&Testtext2=b%3C&Button=Submit";
    all.push_back("POST /processform_2 HTTP/1.1\r\nHost: " + host +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  all.push_back("GET /evk7 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  all.push_back("GET /index.htm HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  return all;
}

// One whole answer off the front of `bytes`: status, the bytes without the
// headers that change per answer (Date), and how many bytes it took; nothing
// when it is not complete yet. Throws when it is not well formed.
struct Answer {
  int status;
  std::string content_type;
  std::string body;
  bool closes;
  // The closes flag is left out because it describes the connection, not the page, and may differ
  // between an idle and a loaded server.
  bool operator==(const Answer& other) const {
    return status == other.status && content_type == other.content_type && body == other.body;
  }
};
std::optional<std::pair<Answer, std::size_t>> take_answer(const std::string& bytes) {
  // Nothing is judged until the blank line has arrived, so a head split over several reads is
  // simply tried again with more bytes.
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  if (!bytes.starts_with("HTTP/1.1 ")) throw std::runtime_error("not an HTTP/1.1 status line: " + bytes.substr(0, 40));
  Answer answer{std::atoi(bytes.c_str() + 9), "", "", false};
  std::optional<std::size_t> length;
  // The search starts after the status line, and the last header ends exactly at head_end. For
  // "HTTP/1.1 200 OK" with no headers, head_end is 15 and the start is 17, so the loop body never
  // runs.
  for (std::size_t at = bytes.find("\r\n") + 2; at < head_end;) {
    const std::size_t end = bytes.find("\r\n", at);
    std::string line = bytes.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error("a header line without colon: " + line);
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive in HTTP, so they are lowered before the comparisons below.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "content-length") length = std::stoul(value);
    if (name == "content-type") answer.content_type = value;
    if (name == "connection" && value == "close") answer.closes = true;
  }
  if (!length) throw std::runtime_error("an answer without Content-Length");
  // The 4 is the blank line's "\r\n\r\n". The second value returned is the full size of the
  // answer, which lets the caller keep bytes that follow it.
  if (bytes.size() < head_end + 4 + *length) return std::nullopt;
  answer.body = bytes.substr(head_end + 4, *length);
  return std::pair{answer, head_end + 4 + *length};
}

int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: out of descriptors?");
  const int one = 1;
  // Without this, small writes could be held back and merged, and the slow clients' single bytes
  // would not travel separately.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a non-blocking socket EINPROGRESS only means that the handshake is still under way, so
  // callers get a descriptor that may not be connected yet.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    throw std::runtime_error("connect");
  return fd;
}

// Sends the request on a fresh connection and reads its answer, blocking.
Answer ask_once(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  // Clearing the flags makes the socket blocking again, so the send and recv loops below can wait
  // instead of handling EAGAIN.
  fcntl(fd, F_SETFL, 0);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<std::size_t>(n);
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    if (auto answer = take_answer(bytes)) {
      close(fd);
      return answer->first;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the connection ended before the answer");
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// One client. A keep-alive or probe connection has at most one request outstanding, so the request
// index and sent_at are enough to match and time its answer.
struct Connection {
  enum class Kind { kKeepAlive, kProbe, kSlow } kind;
  int fd;
  std::size_t request = 0;  // which of the requests it waits for
  std::string in;
  Clock::time_point sent_at;
  std::size_t trickled = 0;  // slow: bytes of its head sent
};

// Owns the client connections and drives them from one thread with epoll. The constructor records
// the answers of the idle server, run puts it under load and then drains, and report turns the
// counters into a verdict. The settings are held by reference and must outlive the object.
class Attack {
 public:
  Attack(const Settings& settings, std::uint16_t port, std::string host)
      : settings_(settings), port_(port), requests_(requests(host)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    // The programs install their entries after the server listens: wait for them.
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    // The give-up time is shared by all requests, not renewed for each. Only a 404 is retried;
    // another status, or a 404 after the ten seconds, ends the test before any load starts.
    for (const std::string& request : requests_) {
      Answer answer = ask_once(port_, request);
      while (answer.status == 404 && Clock::now() < give_up) answer = ask_once(port_, request);
      if (answer.status != 200)
        throw std::runtime_error("an idle server answered " + std::to_string(answer.status) + " to " +
                                 request.substr(0, request.find('\r')));
      expected_.push_back(answer);
    }
  }

  ~Attack() {
    for (const auto& [connection, owned] : connections_) close(connection->fd);
    close(epoll_);
  }
  Attack(const Attack&) = delete;
  Attack& operator=(const Attack&) = delete;

  int run() {
    // The slow clients are connected first, so the keep-alive requests already meet a server
    // holding them all.
    for (int i = 0; i < settings_.slow; ++i) open(Connection::Kind::kSlow);
    for (int i = 0; i < settings_.keepalive; ++i) send_next(open(Connection::Kind::kKeepAlive));
    const Clock::time_point end = Clock::now() + std::chrono::seconds(settings_.seconds);
    Clock::time_point next_probe = Clock::now(), next_trickle = Clock::now();
    std::vector<epoll_event> events(1024);
    while (Clock::now() < end) {
      // The wait of 2 ms is shorter than the 10 ms between probes, so a quiet server does not
      // delay the next one much.
      const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 2);
      for (int i = 0; i < ready; ++i) readable(*static_cast<Connection*>(events[static_cast<std::size_t>(i)].data.ptr));
      if (Clock::now() >= next_probe) {
        send_next(open(Connection::Kind::kProbe));
        // Adding to the planned time rather than to the current time keeps the average rate: after
        // a delay, each pass sends one overdue probe until the schedule is met again.
        next_probe += std::chrono::milliseconds(10);
      }
      if (Clock::now() >= next_trickle) {
        trickle();
        next_trickle += std::chrono::seconds(1);
      }
    }
    // No new requests from here on: every one asked must still be answered.
    draining_ = true;
    const Clock::time_point drained = Clock::now() + std::chrono::seconds(10);
    // Requests whose connection ended can no longer be answered. Counting them here keeps them
    // from holding the loop for the full ten seconds.
    while (answered_ + unanswerable_ < asked_ && Clock::now() < drained) {
      const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int i = 0; i < ready; ++i) readable(*static_cast<Connection*>(events[static_cast<std::size_t>(i)].data.ptr));
    }
    return report();
  }

 private:
  Connection& open(Connection::Kind kind) {
    // The heap object keeps its address while the map changes, which matters because epoll and
    // slow_ both hold raw pointers to it.
    auto owned = std::make_unique<Connection>(Connection{kind, connect_to(port_), 0, {}, {}, 0});
    Connection* connection = owned.get();
    connections_.emplace(connection, std::move(owned));
    epoll_event event{EPOLLIN | EPOLLRDHUP, {.ptr = connection}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->fd, &event);
    if (kind == Connection::Kind::kSlow) slow_.insert(connection);
    return *connection;
  }
  // Destroys the connection, so the caller's reference is dead afterwards. Anything still needed,
  // such as its kind, has to be copied first, and a slow client has to leave slow_ before this
  // call.
  void drop(Connection& connection) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.fd, nullptr);
    close(connection.fd);
    connections_.erase(&connection);
  }

  void send_next(Connection& connection) {
    if (draining_) return;
    // Keep-alive clients and probes share this counter, so together they go round the list and one
    // connection sees changing pages.
    connection.request = next_request_++ % requests_.size();
    const std::string& request = requests_[connection.request];
    // A non-blocking connect may not be done yet: wait for it, briefly.
    std::size_t sent = 0;
    // The clock starts before the loop that waits for the handshake, so a new connection's latency
    // includes the time the server takes to accept it.
    connection.sent_at = Clock::now();
    while (sent < request.size()) {
      const ssize_t n = send(connection.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != ENOTCONN) {
        fail("a request could not be sent");
        return;
      }
    }
    // Counted only once the whole request is sent; a failed send goes into failed_ and is not also
    // reported as lost.
    ++asked_;
  }

  void trickle() {
    static const std::string kHead = "GET /example1 HTTP/1.1\r\nHost: slow\r\nX-Trickle: ";
    for (Connection* slow : slow_) {
      // The head is 47 bytes long and is followed by "a" without end, so the blank line that would
      // complete the request never comes. At one byte a second, a run of 20 seconds sends about 20
      // bytes and does not even finish the request line.
      const char byte = slow->trickled < kHead.size() ? kHead[slow->trickled] : 'a';
      // A byte that cannot be sent, for example while still connecting, is not counted and is
      // tried again in the next round.
      if (send(slow->fd, &byte, 1, MSG_NOSIGNAL) == 1) ++slow->trickled;
    }
  }

  void readable(Connection& connection) {
    char buffer[16384];
    // One read per event is enough: epoll is level-triggered here and reports the socket again
    // while bytes remain.
    const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (connection.kind == Connection::Kind::kSlow) {
      // The server may answer a slow head with 408 and close: that is its right.
      if (n > 0) {
        connection.in.append(buffer, static_cast<std::size_t>(n));
        return;
      }
      ++slow_closed_;
      if (connection.in.starts_with("HTTP/1.1 408")) ++slow_timed_out_;
      slow_.erase(&connection);
      drop(connection);
      return;
    }
    if (n <= 0) {
      fail("a connection ended with a request unanswered");
      ++unanswerable_;
      const Connection::Kind kind = connection.kind;
      drop(connection);
      // A replacement keeps the number of keep-alive clients constant, so the load does not fade
      // when the server closes connections.
      if (kind == Connection::Kind::kKeepAlive) send_next(open(kind));
      return;
    }
    connection.in.append(buffer, static_cast<std::size_t>(n));
    std::optional<std::pair<Answer, std::size_t>> taken;
    try {
      taken = take_answer(connection.in);
    } catch (const std::exception& malformed) {
      fail(malformed.what());
      drop(connection);
      return;
    }
    // The answer is incomplete; the bytes stay in connection.in until the next event.
    if (!taken) return;
    ++answered_;
    const auto [answer, used] = *taken;
    connection.in.erase(0, used);
    if (answer.status >= 500) ++server_errors_;
    if (!(answer == expected_[connection.request])) fail("an answer differs from the idle server's");
    const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - connection.sent_at);
    (connection.kind == Connection::Kind::kProbe ? probe_latencies_ : keepalive_latencies_).push_back(latency.count());
    // A probe is one request per connection by design. A keep-alive client gives up its connection
    // only when the server announced that it will close it.
    if (connection.kind == Connection::Kind::kProbe || answer.closes) {
      const Connection::Kind kind = connection.kind;
      drop(connection);
      if (kind == Connection::Kind::kKeepAlive) send_next(open(kind));
      return;
    }
    send_next(connection);
  }

  void fail(const std::string& why) {
    // Each distinct reason is printed once but counted every time, so 500 equal failures give one
    // line and add 500 to failed_.
    if (failures_.emplace(why).second) std::fprintf(stderr, "qx9_attack: %s\n", why.c_str());
    ++failed_;
  }

  static long percentile(std::vector<long> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The index is rounded down: with 2,000 probes, 0.99 * 1999 is 1979.01, so the value at index
    // 1979 is taken. No values give 0, which would pass the latency bound; report therefore checks
    // separately that there were probes.
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
  }

  int report() {
    const long p99 = percentile(probe_latencies_, 0.99);
    std::printf(
        "%d s, %d slow clients (%ld closed by the server, %ld of them with 408), %d keep-alive clients\n"
        "asked %ld, answered %ld, failed %ld, 5xx %ld\n"
        "keep-alive latency p50 %ld us, p99 %ld us; probe latency p50 %ld us, p99 %ld us (%zu probes)\n",
        settings_.seconds, settings_.slow, slow_closed_, slow_timed_out_, settings_.keepalive, asked_, answered_,
        failed_, server_errors_, percentile(keepalive_latencies_, 0.5), percentile(keepalive_latencies_, 0.99),
        percentile(probe_latencies_, 0.5), p99, probe_latencies_.size());
    // This includes requests whose connection ended as well as those still open when draining
    // stopped.
    const long lost = asked_ - answered_;
    // Latencies are in microseconds and the bound in milliseconds, hence the factor: 100 ms
    // becomes 100,000. A p99 equal to the bound already fails.
    const struct {
      bool held;
      const char* otherwise;
    } checks[] = {{failed_ == 0, "answers failed"},
                  {server_errors_ == 0, "answers were 5xx"},
                  {!probe_latencies_.empty(), "no probe got in"},
                  {p99 < settings_.p99_bound_ms * 1000, "the probes' p99 is over its bound"},
                  {lost == 0, "requests were never answered"}};
    int verdict = 0;
    for (const auto& check : checks) {
      if (check.held) continue;
      std::fprintf(stderr, "qx9_attack: the server did not hold: %s\n", check.otherwise);
      verdict = 1;
    }
    return verdict;
  }

  const Settings& settings_;
  std::uint16_t port_;
  std::vector<std::string> requests_;
  std::vector<Answer> expected_;
  int epoll_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::set<Connection*> slow_;
  std::size_t next_request_ = 0;
  bool draining_ = false;
  long unanswerable_ = 0;  // asked on a connection the server closed
  long asked_ = 0, answered_ = 0, failed_ = 0, server_errors_ = 0, slow_closed_ = 0, slow_timed_out_ = 0;
  std::vector<long> probe_latencies_, keepalive_latencies_;
  std::set<std::string> failures_;
};

// Each client takes a descriptor here and another in the launcher, and 5,000 slow clients exceed a
// common soft limit of 1,024. The launcher inherits the limit, so this must run before it is
// started.
void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Only the programs' start lines, each perhaps after "NAME | ".
bool console_is_clean(const std::string& console) {
  static const std::set<std::string> kStartLines = {
      "", "Starting CGI example1", "Installing CGI second submit example", "Starting EVK7 CGI Example"};
  std::size_t at = 0;
  while (at < console.size()) {
    // A last line without a newline ends at the end of the text, and the following step past it
    // stops the loop.
    const std::size_t end = std::min(console.find('\n', at), console.size());
    std::string line = console.substr(at, end - at);
    at = end + 1;
    // The prefix goes first, then the carriage return: "pinstate | Starting EVK7 CGI Example\r"
    // becomes a known start line.
    if (const std::size_t bar = line.find(" | "); bar != std::string::npos) line.erase(0, bar + 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("Built with ")) continue;
    if (!kStartLines.contains(line)) {
      std::fprintf(stderr, "qx9_attack: the console says \"%s\"\n", line.c_str());
      return false;
    }
  }
  return true;
}

int attack(int argc, char* argv[]) {
  const Settings settings = settings_from(argc, argv);
  raise_descriptor_limit();
  std::signal(SIGPIPE, SIG_IGN);
  Subprocess qx9({settings.launcher, "boot", "--tick", "1ms", "--listen", "127.0.0.1:0", "--board", "off", "reqecho",
                  "formpair", "pinstate"});
  // Output may arrive in pieces, so waiting for the newline as well ensures the address is
  // complete before it is cut out below.
  qx9.read_until([&] { return qx9.err().find("listening on http://") != std::string::npos &&
                              qx9.err().find('\n', qx9.err().find("listening on")) != std::string::npos; });
  const std::size_t at = qx9.err().find("listening on http://") + std::string("listening on http://").size();
  const std::string host = qx9.err().substr(at, qx9.err().find('/', at) - at);
  const auto port = static_cast<std::uint16_t>(std::stoul(host.substr(host.rfind(':') + 1)));
  // The temporary is destroyed at the end of this statement, so all client sockets are closed
  // before the launcher is told to stop.
  int verdict = Attack(settings, port, host).run();
  qx9.signal(SIGINT);
  const int exit_value = qx9.wait();
  if (exit_value != 0) {
    std::fprintf(stderr, "qx9_attack: the launcher ended with %d\n", exit_value);
    verdict = 1;
  }
  if (!console_is_clean(qx9.out())) verdict = 1;
  // Searched only after the launcher has exited, so that messages written during its shutdown are
  // included.
  for (const char* leak : {"heap block", "ended by", "still installed"}) {
    if (qx9.err().find(leak) != std::string::npos) {
      std::fprintf(stderr, "qx9_attack: the simulator said:\n%s", qx9.err().c_str());
      verdict = 1;
      break;
    }
  }
  return verdict;
}

}  // namespace
}  // namespace qx9::testing

// Exit value 1 means the run finished and a check failed; 2 means an exception stopped it, such as
// bad arguments or a refused connection.
int main(int argc, char* argv[]) {
  try {
    return qx9::testing::attack(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qx9_attack: %s\n", error.what());
    return 2;
  }
}
