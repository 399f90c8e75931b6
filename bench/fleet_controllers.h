// A fleet of controllers on this machine for the fleet benchmark: N `qx9 boot`
// processes, each with its web server and board view on free loopback ports.
// Their consoles go nowhere; what each says on stderr is read as it comes (so no
// pipe fills and stalls it), and its addresses are taken from it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx9::bench {

struct FleetMember {
  pid_t pid = -1;
  int said_fd = -1;
  std::string said;  // its first words on stderr
  std::uint16_t web_port = 0;
  std::uint16_t board_port = 0;
};

// What a process holds, from /proc.
struct ProcessUse {
  double rss_mb = 0;
  double pss_mb = 0;  // its share of the pages it shares (the launcher's code, the libraries)
  int threads = 0;
  int open_files = 0;
  double cpu_seconds = 0;  // on a CPU, its threads now, since each started
};
ProcessUse process_use(pid_t pid);

class Fleet {
 public:
  // Starts them all, each on `cpus_each` CPUs of this process's (0: on all, as
  // started by hand), and waits until each has said both addresses; throws
  // std::runtime_error naming one that ends or says nothing within `bound`. The
  // web server takes a thread for each CPU it may run on.
  Fleet(const std::string& launcher, int count, int cpus_each, std::chrono::seconds bound);
  // SIGTERM to each, as a stop from outside, then waits for all.
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  const std::vector<FleetMember>& members() const { return members_; }

 private:
  void read_what_they_say();
  void stop();

  std::vector<FleetMember> members_;
  std::mutex mutex_;
  std::condition_variable addressed_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread reader_;
};

}  // namespace qx9::bench
