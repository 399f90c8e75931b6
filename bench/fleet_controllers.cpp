/*
 * Launches the controllers as child processes, learns their ports from what they write on stderr,
 * samples a process's use from /proc, and shuts the children down. The constructor forks one child
 * per member, then starts a single reader thread that waits on epoll for every pipe. The reader
 * gathers text until both ports are parsed; mutex_ guards text and ports while the constructor
 * waits on addressed_. Shutdown ends the children first, then wakes and joins the reader, and
 * closes the descriptors last.
 */
#include "bench/fleet_controllers.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx9::bench {
namespace {

// What of a controller's stderr is kept: enough for its two addresses.
constexpr std::size_t kKeptBytes = 4096;

// The n-th controller's share of this process's CPUs: `cpus` of them, the next
// after the (n-1)-th's, round the end; all of them for 0.
cpu_set_t cpus_for(std::size_t n, std::size_t cpus) {
  cpu_set_t mine, chosen;
  sched_getaffinity(0, sizeof mine, &mine);
  if (cpus == 0) return mine;
  std::vector<std::size_t> usable;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) usable.push_back(cpu);
  }
  CPU_ZERO(&chosen);
  // With usable CPUs {0, 1, 2} and cpus = 2, n = 1 takes indexes 2 and 3 % 3 = 0, so CPUs 2 and 0:
  // shares overlap once the CPUs run out.
  for (std::size_t k = 0; k < cpus; ++k) CPU_SET(usable[(n * cpus + k) % usable.size()], &chosen);
  return chosen;
}

pid_t start_controller(const std::string& launcher, const cpu_set_t& cpus, int& said_fd) {
  int said[2];
  if (pipe2(said, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  const pid_t pid = fork();
  if (pid == 0) {
    // Affinity survives the exec, so the controller starts already confined to its share.
    sched_setaffinity(0, sizeof cpus, &cpus);
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, 0);
    dup2(nowhere, 1);
    // The copy on descriptor 2 lacks O_CLOEXEC and stays open across the exec; the pipe's own ends
    // close there.
    dup2(said[1], 2);
    execl(launcher.c_str(), launcher.c_str(), "boot", "--listen", "127.0.0.1:0", "--board", "127.0.0.1:0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // If the parent kept its write end, the read end would never report end of file.
  close(said[1]);
  if (pid < 0) throw std::runtime_error("fork");
  said_fd = said[0];
  return pid;
}

// The port of "PREFIX http://127.0.0.1:PORT/" in what it said; 0 if not yet.
std::uint16_t port_said(const std::string& said, const std::string& prefix) {
  const std::size_t at = said.find(prefix + "http://127.0.0.1:");
  if (at == std::string::npos) return 0;
  const std::size_t digits = at + prefix.size() + 17;
  // A read can stop in the middle of a number, "80" of "8080/", so the port counts only once its
  // slash has come.
  const std::size_t end = said.find('/', digits);
  if (end == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoul(said.substr(digits, end - digits)));
}

}  // namespace

ProcessUse process_use(pid_t pid) {
  ProcessUse use;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "VmRSS:") {
      double kb = 0;
      fields >> kb;
      use.rss_mb = kb / 1024;
    } else if (name == "Threads:") {
      fields >> use.threads;
    }
  }
  std::ifstream rollup(proc + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    // The colon keeps out longer keys such as Pss_Anon.
    if (!line.starts_with("Pss:")) continue;
    use.pss_mb = std::stod(line.substr(4)) / 1024;
    break;
  }
  if (DIR* fds = opendir((proc + "/fd").c_str())) {
    while (const dirent* entry = readdir(fds)) use.open_files += entry->d_name[0] != '.';
    closedir(fds);
  }
  // Time on a CPU, to the nanosecond, of each of its threads.
  if (DIR* tasks = opendir((proc + "/task").c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream schedstat(proc + "/task/" + entry->d_name + "/schedstat");
      // The first field is the time on a CPU; a thread that ended since readdir leaves 0 here.
      double nanoseconds = 0;
      schedstat >> nanoseconds;
      use.cpu_seconds += nanoseconds / 1e9;
    }
    closedir(tasks);
  }
  return use;
}

Fleet::Fleet(const std::string& launcher, int count, int cpus_each, std::chrono::seconds bound) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  // This tag marks the wake-up event; the pipes are tagged with their index in members_.
  epoll_event wake{EPOLLIN, {.u64 = UINT64_MAX}};
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake);
  members_.resize(static_cast<std::size_t>(count));
  for (std::size_t n = 0; n < members_.size(); ++n) {
    members_[n].pid = start_controller(launcher, cpus_for(n, static_cast<std::size_t>(cpus_each)), members_[n].said_fd);
    epoll_event event{EPOLLIN, {.u64 = n}};
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, members_[n].said_fd, &event);
  }
  reader_ = std::thread([this] { read_what_they_say(); });
  std::unique_lock lock(mutex_);
  // Testing board_port is enough, as the reader sets it only after web_port is known.
  const bool all = addressed_.wait_for(lock, bound, [this] {
    for (const FleetMember& member : members_) {
      if (member.board_port == 0) return false;
    }
    return true;
  });
  if (all) return;
  for (const FleetMember& member : members_) {
    if (member.board_port == 0) {
      const std::string said = member.said;
      // stop() joins the reader, which may need this mutex, so holding it here could deadlock.
      lock.unlock();
      stop();
      throw std::runtime_error("controller " + std::to_string(member.pid) + " gave no addresses: " + said);
    }
  }
}

void Fleet::read_what_they_say() {
  epoll_event events[64];
  for (;;) {
    const int ready = epoll_wait(epoll_fd_, events, 64, -1);
    for (int e = 0; e < ready; ++e) {
      if (events[e].data.u64 == UINT64_MAX) return;
      FleetMember& member = members_[events[e].data.u64];
      char bytes[4096];
      const ssize_t got = read(member.said_fd, bytes, sizeof bytes);
      if (got <= 0) {
        // A pipe at its end stays readable, and epoll_wait would return at once for ever; stop()
        // closes the descriptor.
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, member.said_fd, nullptr);
        continue;
      }
      std::lock_guard lock(mutex_);
      // Once both addresses are known the rest is only drained: the ports are
      // read without the lock from then on.
      if (member.board_port != 0 || member.said.size() >= kKeptBytes) continue;
      // Appending lets an address split over two reads be found. The limit is tested beforehand,
      // so 4095 kept bytes can still grow to 8191.
      member.said.append(bytes, static_cast<std::size_t>(got));
      member.web_port = port_said(member.said, "listening on ");
      member.board_port = member.web_port == 0 ? 0 : port_said(member.said, "board view on ");
      if (member.board_port != 0) addressed_.notify_all();
    }
  }
}

Fleet::~Fleet() { stop(); }

void Fleet::stop() {
  for (const FleetMember& member : members_) {
    if (member.pid > 0) kill(member.pid, SIGTERM);
  }
  // The reader is still draining the pipes here, so a controller blocked on a full stderr can
  // finish and exit.
  for (FleetMember& member : members_) {
    if (member.pid > 0) waitpid(member.pid, nullptr, 0);
    member.pid = -1;
  }
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    // The eventfd becomes readable and ends the reader's loop; without this write the join would
    // wait for ever.
    if (write(wake_fd_, &one, sizeof one) != sizeof one) std::terminate();
    reader_.join();
  }
  for (FleetMember& member : members_) {
    if (member.said_fd >= 0) close(member.said_fd);
    member.said_fd = -1;
  }
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  epoll_fd_ = wake_fd_ = -1;
}

}  // namespace qx9::bench
