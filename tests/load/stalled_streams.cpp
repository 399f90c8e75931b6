// Event streams that never read, against the launcher as a user starts it: in
// rounds, hundreds or thousands of clients open the board view's /events and
// never read a byte, while LCD.HTM is posted in a loop, so every post queues
// changes for every stalled client; one client reads its stream throughout, and
// a fresh one subscribes in the middle of each round. The simulator must outlive
// every round, its memory must stay under a bound, and SIGINT must still end it
// with 0. With --reader-must-keep-up 1, the reader is never cut off or refused
// and never waits longer than --longest-gap-ms between two events (0: not
// judged), and the newcomer is served at once, though the stalled clients are
// more than --board-clients: the stalled ones must make room. `--runs N` does it
// all N times over, each on a launcher of its own.
//
//   qx9_stalled_streams LAUNCHER [--runs N] [--rounds N] [--seconds S] [--stalled N] [--memory-bound-mb N]
//                       [--reader-must-keep-up 0|1] [--longest-gap-ms MS] [--board-clients N]
//                       [--stalled-window BYTES]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/tool_options.h"

extern char** environ;

namespace qx9::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string launcher;
  int runs = 1;
  int rounds = 5;
  int seconds = 10;
  int stalled = 2000;
  long memory_bound_mb = 400;
  // Whether the readers must be served as a page that reads is: see the top.
  bool reader_must_keep_up = false;
  long longest_gap_ms = 500;
  // The board view's streams; 0: one more than the stalled clients, at most 1,024.
  int board_clients = 0;
  // A stalled client's receive buffer in bytes; 0: the kernel's own, which takes
  // far more before the server's side fills.
  int stalled_window = 4096;
};

Settings settings_from(int argc, char* argv[]) {
  Settings settings;
  CLI::App app("Event streams that never read, against the launcher.", "qx9_stalled_streams");
  app.add_option("launcher", settings.launcher, "the qx9 launcher")->required();
  app.add_option("--runs", settings.runs);
  app.add_option("--rounds", settings.rounds);
  app.add_option("--seconds", settings.seconds);
  app.add_option("--stalled", settings.stalled);
  app.add_option("--memory-bound-mb", settings.memory_bound_mb);
  app.add_option("--reader-must-keep-up", settings.reader_must_keep_up, "0 or 1");
  app.add_option("--longest-gap-ms", settings.longest_gap_ms);
  app.add_option("--board-clients", settings.board_clients);
  app.add_option("--stalled-window", settings.stalled_window, "bytes");
  parse_or_exit(app, argc, argv);
  return settings;
}

// The launcher, its stderr read on a thread of its own so it never blocks on a
// full pipe (each post says its LCD lines there); only the start is kept.
class Launcher {
 public:
  // `streams`: the board view's cap on event streams.
  Launcher(const std::string& path, int streams) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    const std::vector<std::string> words = {path,      "boot",        "--tick",          "1ms",
                                            "--listen", "127.0.0.1:0", "--board",         "127.0.0.1:0",
                                            "--board-clients", std::to_string(streams), "panelmsg"};
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + path);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    err_fd_ = pipe_fds[0];
    reader_ = std::thread([this] { read_errors(); });
  }
  ~Launcher() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (reader_.joinable()) reader_.join();
    ::close(err_fd_);
  }

  // The port after `label` ("listening on http://", "board view on http://").
  std::uint16_t port_after(const std::string& label) {
    std::unique_lock lock(mutex_);
    std::size_t at = std::string::npos, slash = std::string::npos;
    const bool said_it = read_more_.wait_for(lock, std::chrono::seconds(20), [&] {
      at = start_.find(label);
      slash = at == std::string::npos ? at : start_.find('/', at + label.size());
      return slash != std::string::npos || stderr_ended_;
    });
    if (!said_it || slash == std::string::npos)
      throw std::runtime_error("the launcher did not say \"" + label + "\"");
    const std::string host = start_.substr(at + label.size(), slash - at - label.size());
    return static_cast<std::uint16_t>(std::stoul(host.substr(host.rfind(':') + 1)));
  }

  bool alive() const { return ::kill(pid_, 0) == 0 && !exited(); }
  // A number of /proc/PID/status: "VmRSS:" and "VmHWM:" in KiB, "Threads:".
  long status_field(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
  }
  void signal(int number) const { ::kill(pid_, number); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string said() {
    std::lock_guard lock(mutex_);
    return start_ + tail_;
  }

 private:
  bool exited() const {
    siginfo_t info{};
    info.si_pid = 0;
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  }
  void read_errors() {
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        stderr_ended_ = true;
        read_more_.notify_all();
        return;
      }
      if (start_.size() < 4096) {
        start_.append(buffer, static_cast<std::size_t>(n));
        read_more_.notify_all();
      } else {
        // The last words but the board's lines: an abort's message is there.
        std::string_view text(buffer, static_cast<std::size_t>(n));
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
          const std::string_view line = text.substr(at, end - at);
          if (!line.starts_with("qx9: board: ")) tail_.append(line);
          at = end;
        }
        if (tail_.size() > 8192) tail_.erase(0, tail_.size() - 8192);
      }
    }
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  int err_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable read_more_;
  bool stderr_ended_ = false;
  std::string start_, tail_;
};

int connect_to(std::uint16_t port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // A stalled client's window is small, as a phone's on a bad link: what the
  // server cannot send stays with the server.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + error);
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
}

std::string events_request(std::uint16_t port) {
  return "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// One client that reads its stream all along, as the page does: it counts the
// events it gets and how long it waited at most between two, and after a cut or
// a refusal (any answer but 200) it subscribes again, a refusal after a quarter
// of a second.
class Reader {
 public:
  explicit Reader(std::uint16_t port) : port_(port), fd_(subscribe()) {
    if (fd_ < 0) throw std::runtime_error("the reader cannot subscribe");
    thread_ = std::thread([this] { read(); });
  }
  ~Reader() {
    {
      const std::lock_guard lock(stopping_);
      stop_.store(true);
    }
    stopped_.notify_all();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  long events() const { return events_.load(); }
  long cut_off() const { return cut_off_.load(); }
  long refused() const { return refused_.load(); }
  // Waits are counted from now on.
  void count_gaps_from_now() {
    last_event_ns_.store(now_ns());
    longest_gap_ms_.store(0);
  }
  // The longest wait for an event since then, counting the wait still going on.
  long longest_gap_ms() {
    const long waiting = static_cast<long>((now_ns() - last_event_ns_.load()) / 1000000);
    return std::max(longest_gap_ms_.exchange(0), waiting);
  }

 private:
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
  // -1 once the server no longer takes connections: it is stopping.
  int subscribe() {
    answered_ = false;
    try {
      const int fd = connect_to(port_, 0);
      send_all(fd, events_request(port_));
      return fd;
    } catch (const std::runtime_error&) {
      return -1;
    }
  }
  void again(bool refused) {
    (refused ? refused_ : cut_off_).fetch_add(1);
    ::close(fd_);
    if (refused) {
      // The page's back-off: a refusal is asked again later, or never once told to stop.
      std::unique_lock lock(stopping_);
      if (stopped_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_.load(); })) {
        fd_ = -1;
        return;
      }
    }
    fd_ = subscribe();
  }
  void read() {
    char buffer[65536];
    last_event_ns_.store(now_ns());
    while (!stop_.load() && fd_ >= 0) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        again(!answered_);
        continue;
      }
      if (!answered_) {
        answered_ = true;
        if (std::string_view(buffer, static_cast<std::size_t>(n)).substr(0, 12) != "HTTP/1.1 200") {
          again(true);
          continue;
        }
      }
      long events = 0;
      for (ssize_t i = 0; i + 5 < n; ++i) {
        if (std::memcmp(buffer + i, "data:", 5) == 0) ++events;
      }
      if (events == 0) continue;
      events_.fetch_add(events);
      const std::int64_t now = now_ns();
      const long gap = static_cast<long>((now - last_event_ns_.exchange(now)) / 1000000);
      for (long longest = longest_gap_ms_.load(); gap > longest && !longest_gap_ms_.compare_exchange_weak(longest, gap);) {
      }
    }
  }

  const std::uint16_t port_;
  int fd_;
  bool answered_ = false;  // the subscription's status line has come
  std::atomic<bool> stop_{false};
  std::mutex stopping_;
  std::condition_variable stopped_;
  std::atomic<long> events_{0}, cut_off_{0}, refused_{0}, longest_gap_ms_{0};
  std::atomic<std::int64_t> last_event_ns_{0};
  std::thread thread_;
};

// Posts LCD.HTM's form on keep-alive connections until told to stop.
long post_until(std::uint16_t port, Clock::time_point until) {
  const int fd = connect_to(port, 0);
  long posts = 0;
  char buffer[16384];
  while (Clock::now() < until) {
    const std::string form = "msg=L" + std::to_string(posts % 100000);
    send_all(fd, "POST /lcd.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    // The page ends with its last tag; one answer at a time.
    std::string answer;
    while (answer.find("</HTML>") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("a post of LCD.HTM went unanswered");
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ++posts;
  }
  ::close(fd);
  return posts;
}

// One launcher through every round; 0 when it held.
int run_once(const Settings& settings) {
  Launcher qx9(settings.launcher,
               settings.board_clients > 0 ? settings.board_clients : std::min(settings.stalled + 1, 1024));
  const std::uint16_t web = qx9.port_after("listening on http://");
  const std::uint16_t board = qx9.port_after("board view on http://");
  Reader reader(board);
  int verdict = 0;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "qx9_stalled_streams: %s\n", why.c_str());
    verdict = 1;
  };
  long peak = 0;
  for (int round = 1; round <= settings.rounds && verdict == 0; ++round) {
    // The stalled clients arrive while the LCD already changes, as they would.
    std::vector<int> stalled;
    std::string opening_failed;
    std::thread opener([&] {
      try {
        for (int i = 0; i < settings.stalled; ++i) {
          const int fd = connect_to(board, settings.stalled_window);
          stalled.push_back(fd);
          send_all(fd, events_request(board));
        }
      } catch (const std::exception& error) {
        opening_failed = error.what();
      }
    });
    const long events_before = reader.events();
    reader.count_gaps_from_now();
    const Clock::time_point round_end = Clock::now() + std::chrono::seconds(settings.seconds);
    // A client that comes in the middle of the flood gets its stream too.
    long fresh_events = 0, fresh_refused = 0;
    std::thread fresh([&] {
      std::this_thread::sleep_until(round_end - std::chrono::milliseconds(settings.seconds * 500));
      const Reader newcomer(board);
      std::this_thread::sleep_until(round_end);
      fresh_events = newcomer.events();
      fresh_refused = newcomer.refused();
    });
    const long posts = post_until(web, round_end);
    const long gap = reader.longest_gap_ms();
    opener.join();
    fresh.join();
    if (!opening_failed.empty()) fail("a stalled client could not subscribe: " + opening_failed);
    const long resident = qx9.status_field("VmRSS:") / 1024;
    peak = std::max(peak, qx9.status_field("VmHWM:") / 1024);
    std::printf(
        "round %d: %d stalled clients, %ld posts, the reader got %ld events (cut off %ld times, refused %ld so far, "
        "%ld ms at most between two), the newcomer %ld (refused %ld times); resident %ld MiB, peak %ld MiB, %ld "
        "threads\n",
        round, settings.stalled, posts, reader.events() - events_before, reader.cut_off(), reader.refused(), gap,
        fresh_events, fresh_refused, resident, peak, qx9.status_field("Threads:"));
    std::fflush(stdout);
    for (const int fd : stalled) ::close(fd);
    if (!qx9.alive()) fail("the simulator died in round " + std::to_string(round));
    const std::string in_round = " in round " + std::to_string(round);
    if (settings.reader_must_keep_up) {
      if (reader.events() == events_before) fail("the reading client got no event" + in_round);
      if (reader.cut_off() + reader.refused() > 0) fail("the reading client was cut off or refused" + in_round);
      if (settings.longest_gap_ms > 0 && gap > settings.longest_gap_ms)
        fail("the reading client waited " + std::to_string(gap) + " ms for an event" + in_round);
      if (fresh_events == 0 || fresh_refused > 0) fail("the client that came mid-round was not served at once" + in_round);
    }
    if (peak > settings.memory_bound_mb) fail("the peak resident memory is over " + std::to_string(settings.memory_bound_mb) + " MiB");
  }
  if (qx9.alive()) {
    qx9.signal(SIGINT);
    const int exit_value = qx9.wait();
    if (exit_value != 0) fail("the launcher ended with " + std::to_string(exit_value));
  } else {
    qx9.wait();
  }
  if (verdict != 0) std::fprintf(stderr, "qx9_stalled_streams: the simulator's last words:\n%s\n", qx9.said().c_str());
  return verdict;
}

int stall(int argc, char* argv[]) {
  const Settings settings = settings_from(argc, argv);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  int held = 0;
  for (int run = 1; run <= settings.runs; ++run) {
    if (settings.runs > 1) std::printf("run %d of %d\n", run, settings.runs);
    if (run_once(settings) == 0) ++held;
  }
  if (settings.runs > 1) std::printf("%d of %d runs held\n", held, settings.runs);
  return held == settings.runs ? 0 : 1;
}

}  // namespace
}  // namespace qx9::testing

int main(int argc, char* argv[]) {
  try {
    return qx9::testing::stall(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qx9_stalled_streams: %s\n", error.what());
    return 2;
  }
}
