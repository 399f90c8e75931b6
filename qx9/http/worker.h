// One worker of the front end: a thread running an h2o evloop on its own
// listening socket, and the connections it accepted.
//
// Every connection's bytes pass our gate before the library sees them: its
// socket's read and write callbacks are ours, and call the library's after. So
// the head is checked whole (request_head.h) before the library parses it, a
// pipelined request after an answer is checked like any other, the deadlines are
// ours, and a refused client is answered and then given time to stop sending
// (a close with unread bytes would reset the connection and lose the answer).
#pragma once

#include <h2o.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "qx9/http/request_head.h"
#include "qx9/http/server_core.h"

namespace qx9 {

class Worker;
class StreamChannel;
class PendingAnswer;

// Work another thread hands to a worker, run on the worker's thread between two
// turns of its loop.
class WorkerTask {
 public:
  virtual void run_on_worker() = 0;

 protected:
  ~WorkerTask() = default;
};

struct Connection {
  enum class Phase : std::uint8_t {
    kHead,       // reading a head; the library waits for one
    kBody,       // the library reads the body
    kDeferred,   // the handler answers later, from another thread
    kAnswering,  // an answer is being written
    kStreaming,  // an open event stream
    kRefusing,   // our refusal is being written
    kLingering,  // refused: the answer is out, the rest of the input is drained
  };

  Worker* worker = nullptr;
  h2o_socket_t* socket = nullptr;
  Connection* previous = nullptr;
  Connection* next = nullptr;
  // The library's callbacks that ours stand in front of.
  h2o_socket_cb library_read = nullptr;
  h2o_socket_cb library_write = nullptr;

  Phase phase = Phase::kHead;
  HeadCheck head;
  HeadVerdict verdict;
  bool begun = false;         // a byte of the current request has arrived
  bool after_answer = false;  // the current head follows an answer: idle until begun
  bool answered_by_handler = false;
  bool library_refused = false;  // the library answered an error itself
  std::uint64_t phase_at = 0;    // loop time (ms) the current phase began
  std::size_t body_received = 0;
  h2o_req_t* request = nullptr;  // while answering
  std::uint32_t client_ipv4 = 0;
  std::shared_ptr<StreamChannel> stream;
  // The answer the handler gives later; kept until it is written.
  std::shared_ptr<PendingAnswer> deferred;
  bool head_only = false;  // the request is a HEAD

  bool in_library = false;  // inside a call of the library's callbacks
  bool closed = false;      // the socket is gone; freed once out of the library
  char date[H2O_TIMESTR_RFC1123_LEN + 1] = {};
  h2o_iovec_t canned[3] = {};
};

class Worker {
 public:
  // Takes `listen_fd`, which may be a copy of a stuck worker's (so no connection
  // waiting in its queue is lost).
  Worker(std::shared_ptr<ServerCore> core, int listen_fd, unsigned capacity, bool keeps_the_log);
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

  // Any thread: work for the loop (bytes of a stream, a deferred answer).
  void schedule(std::shared_ptr<WorkerTask> task);

  // The watchdog's side, any thread. The handler call in progress, if any: its
  // number (distinct for each call on this worker) and whether it still runs.
  struct HandlerCall {
    std::uint64_t number = 0;
    bool running = false;
  };
  HandlerCall handler_call() const;
  // Writes the response deadline's 503 straight to the socket of call `number`,
  // if its handler still has not returned, and half-closes it.
  void answer_stuck_call(std::uint64_t number);
  // Stops accepting once its loop turns again (a copy of its listening socket
  // serves a new worker meanwhile), finishes its connections and ends.
  void retire();
  bool retired() const { return retired_.load(); }
  bool finished() const { return finished_.load(); }
  bool keeps_the_log() const { return keeps_the_log_; }
  int listen_fd() const { return listen_fd_; }

  // Worker thread, from the request answer.
  ServerCore& core() { return *core_; }
  h2o_context_t& context() { return context_; }
  std::uint64_t now() const { return h2o_now(loop_); }
  // Around the handler's call: false if the watchdog answered meanwhile.
  void enter_handler(Connection& connection);
  bool leave_handler();
  // Waits for the answer `deferred` will give.
  void defer(Connection& connection);
  // The deferred answer has come.
  void answer_deferred(Connection& connection, int status, StaticText content_type, std::string_view body);
  // After a call into the library: our callbacks back in front of whatever it set.
  void take_callbacks(Connection& connection);
  // Reads a connection the library does not read, to see its client go.
  void watch_for_close(Connection& connection);
  void close_now(Connection& connection);

  static Connection* connection_of(h2o_socket_t* socket) { return static_cast<Connection*>(socket->on_close.data); }
  static Connection* connection_of(h2o_req_t* request);

 private:
  static void on_accept(h2o_socket_t* listener, const char* error);
  static void on_read(h2o_socket_t* socket, const char* error);
  static void on_write(h2o_socket_t* socket, const char* error);
  static void on_close(void* data);
  static void on_sweep(h2o_timeout_entry_t* entry);
  static void on_stop_deadline(h2o_timeout_entry_t* entry);

  void run_with(std::promise<void>& ready);
  // Wakes the loop, unless it has ended: its queue is gone then.
  void wake();
  void accept_all();
  void read(Connection& connection, const char* error);
  void check_head(Connection& connection);
  void answer_done(Connection& connection, const char* error);
  void refuse(Connection& connection, int status, Refusal why);
  void linger(Connection& connection);
  // Calls the library's read callback; false if the connection closed meanwhile.
  bool pass_read(Connection& connection, const char* error);
  bool pass_write(Connection& connection, const char* error);
  void sweep_all();
  void sweep_one(Connection& connection, bool pressured);
  // Accepts no more, closes idle connections; the loop ends with the last one.
  void wind_down();
  // Winds down, ends the streams, and closes what is left within `grace_ms`
  // (sooner if asked before).
  void begin_stop(std::uint64_t grace_ms);
  void run_scheduled();
  void forget(Connection& connection);
  // The deferred answer is no longer awaited: answered 503 when the client is
  // there to read it, else the connection closes.
  void give_up_deferred(Connection& connection, bool client_there);

  std::shared_ptr<ServerCore> core_;
  const int listen_fd_;
  const unsigned capacity_;
  const bool keeps_the_log_;

  h2o_evloop_t* loop_ = nullptr;
  h2o_context_t context_{};
  h2o_accept_ctx_t accept_context_{};
  h2o_socket_t* listener_ = nullptr;
  bool accepting_ = false;
  struct SweepEntry {
    h2o_timeout_entry_t entry;
    Worker* worker;
  } sweep_{{}, this};
  std::uint64_t last_log_flush_ = 0;
  h2o_multithread_receiver_t waker_{};
  std::mutex wake_mutex_;
  bool wakeable_ = false;

  Connection* connections_ = nullptr;
  unsigned connection_count_ = 0;
  std::vector<char> pipelined_;  // a pipelined request, held while the library moves on

  std::atomic<bool> stop_requested_{false};
  std::atomic<std::int64_t> stop_grace_ms_{0};
  bool stop_taken_ = false;
  bool stopping_ = false;  // winding down
  bool stop_deadline_set_ = false;
  std::uint64_t stop_deadline_ = 0;
  h2o_timeout_t stop_timeout_{};
  bool stop_timeout_armed_ = false;
  SweepEntry stop_entry_{{}, this};

  std::mutex scheduled_mutex_;
  std::vector<std::shared_ptr<WorkerTask>> scheduled_;
  std::vector<std::shared_ptr<WorkerTask>> to_run_;

  // The handler call: its number shifted left by two, and its state below.
  std::atomic<std::uint64_t> handler_call_{0};
  std::atomic<int> handler_fd_{-1};
  std::uint64_t handler_calls_ = 0;
  std::atomic<bool> retired_{false};

  std::mutex finished_mutex_;
  std::condition_variable finished_signal_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace qx9
