// One worker of the front end: a thread running an io_context on its own
// listening socket, the connections it accepted, and its life: accepting within
// its share of the capacity, the sweep of the slow-client deadlines, retiring
// when its handler is stuck, and stopping within a grace.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "qx9/http/deadline_watch.h"
#include "qx9/http/response_head.h"
#include "qx9/http/server_core.h"

namespace qx9 {

class Connection;

class Worker {
 public:
  // Takes `listen_fd`, which may be a copy of a stuck worker's (so no connection
  // waiting in its queue is lost). `on_stuck` is told, on the deadline watch's
  // thread, when a handler call has run past the stuck bound.
  Worker(std::shared_ptr<ServerCore> core, int listen_fd, unsigned capacity, bool keeps_the_log,
         std::function<void(Worker&)> on_stuck);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The thread keeps `self` alive while it runs.
  static void start(const std::shared_ptr<Worker>& self);
  // Any thread.
  void request_stop(std::chrono::milliseconds grace);
  // Whether the thread has ended within `bound`.
  bool ended_within(std::chrono::milliseconds bound);
  void join();
  // Stops accepting once its loop turns again (a copy of its listening socket
  // serves a new worker meanwhile), finishes its connections and ends.
  void retire();
  bool retired() const { return retired_.load(); }
  bool finished() const { return finished_.load(); }
  bool keeps_the_log() const { return keeps_the_log_; }
  int listen_fd() const { return listen_fd_; }

  // Any thread: work for the loop, run between two of its turns.
  template <typename Work>
  void post(Work&& work) {
    boost::asio::post(io_, [this, work = std::forward<Work>(work)]() mutable {
      look_at_clock();
      work();
    });
  }

  // Worker thread.
  ServerCore& core() { return *core_; }
  boost::asio::io_context& io() { return io_; }
  // The clock as last looked at: once as each read or write of a connection
  // ends, not at every step of its request.
  void look_at_clock() { now_ = std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::time_point now() const { return now_; }
  std::uint64_t now_ms() const;
  std::string_view date() { return date_.now(); }
  bool stopping() const { return stopping_; }
  unsigned connection_count() const { return connection_count_; }
  // Around the handler's call on `fd`, which began at `began`: false if the
  // response deadline answered meanwhile.
  void enter_handler(int fd, std::chrono::steady_clock::time_point began);
  bool leave_handler();
  DeadlineWatch::Slot& handler_deadline() { return answer_slot_; }
  void adopt(const std::shared_ptr<Connection>& connection);
  void forget(Connection& connection);

 private:
  void run_with(std::promise<void>& ready);
  void accept_next();
  void sweep();
  void arm_sweep();
  // Accepts no more, closes idle connections; the loop ends with the last one.
  void wind_down();
  void begin_stop(std::chrono::milliseconds grace);
  void cut_off_all();
  void finish_if_done();
  static void on_stuck_bound(void* worker);
  static void on_response_deadline(void* worker);

  std::shared_ptr<ServerCore> core_;
  const int listen_fd_;
  const unsigned capacity_;
  const bool keeps_the_log_;
  std::function<void(Worker&)> on_stuck_;

  // One thread runs the loop and alone touches its sockets: no lock around their
  // operations; other threads still post into it.
  boost::asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::steady_timer sweep_timer_{io_};
  boost::asio::steady_timer stop_timer_{io_};
  bool accepting_ = false;  // an accept is in flight
  bool stopping_ = false;
  bool stop_timer_set_ = false;
  bool sweeping_ = false;  // the sweep's timer is set
  std::chrono::steady_clock::time_point stop_deadline_;
  HttpDate date_;

  Connection* connections_ = nullptr;
  unsigned connection_count_ = 0;

  // The handler call in progress: its socket, for the 503 written from the watch.
  std::atomic<int> handler_fd_{-1};
  DeadlineWatch::Slot stuck_slot_;
  DeadlineWatch::Slot answer_slot_;
  std::atomic<bool> retired_{false};

  std::mutex finished_mutex_;
  std::condition_variable finished_signal_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace qx9
