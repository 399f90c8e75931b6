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
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qx9/http/request_head.h"
#include "qx9/http/server_core.h"

namespace qx9 {

class Worker;
class StreamChannel;

struct Connection {
  enum class Phase : std::uint8_t {
    kHead,       // reading a head; the library waits for one
    kBody,       // the library reads the body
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

  bool in_library = false;  // inside a call of the library's callbacks
  bool closed = false;      // the socket is gone; freed once out of the library
  char date[H2O_TIMESTR_RFC1123_LEN + 1] = {};
  h2o_iovec_t canned[3] = {};
};

class Worker {
 public:
  Worker(ServerCore& core, int listen_fd, unsigned capacity, bool keeps_the_log);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start();
  // Any thread.
  void request_stop(std::chrono::milliseconds grace);
  void join();

  // Any thread: the stream has bytes or a close for its connection.
  void schedule(std::shared_ptr<StreamChannel> stream);

  // Worker thread, from the request answer.
  ServerCore& core() { return core_; }
  h2o_context_t& context() { return context_; }
  std::uint64_t now() const { return h2o_now(loop_); }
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
  void begin_stop();
  void flush_streams();
  void forget(Connection& connection);

  ServerCore& core_;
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
  bool stopping_ = false;
  std::uint64_t stop_deadline_ = 0;

  std::mutex streams_mutex_;
  std::vector<std::shared_ptr<StreamChannel>> scheduled_streams_;
  std::vector<std::shared_ptr<StreamChannel>> streams_to_flush_;

  std::thread thread_;
};

}  // namespace qx9
