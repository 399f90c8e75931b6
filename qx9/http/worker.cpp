/*
 * Drives HTTP/1 connections on an h2o event loop, one loop per worker thread, from accept to
 * close. Socket events enter through on_read and on_write, which go by the connection's phase to
 * decide whether the library's own callback, kept in the connection, runs now, later or not at
 * all. A request passes check_head and pass_read on its way in, then on_write and answer_done,
 * which returns the connection to waiting for a head. Connections belong to the worker thread
 * alone: other threads set an atomic or queue a task, then wake the loop. A call into the library
 * may close the socket, so in_library and closed decide when a connection is freed.
 */
#include "qx9/http/worker.h"

#include <h2o/http1.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>

#include "qx9/http/deferred_answer.h"
#include "qx9/http/event_stream.h"
#include "qx9/http/h2o_adapter.h"
#include "qx9/http/request_answer.h"

namespace qx9 {
namespace {

// pass_read compares this sum before and after a library call: a rise means the library wrote an
// error answer by itself.
std::uint64_t library_errors(const h2o_context_t& context) {
  std::uint64_t sum = 0;
  for (std::uint64_t count : context.emitted_error_status) sum += count;
  return sum;
}

Refusal refusal_for(int status) {
  switch (status) {
    case 414: return Refusal::kRequestLineTooLong;
    case 431: return Refusal::kHeadersTooLarge;
    case 413: return Refusal::kBodyTooLarge;
    default: return Refusal::kMalformedHead;
  }
}

// Messages are sent as null and just wake the loop; what there is to do is found in the flags and
// in scheduled_, so nothing is read here.
void no_messages(h2o_multithread_receiver_t*, h2o_linklist_t*) {}

// The library writes with plain writev: a write to a client gone raises SIGPIPE,
// which would end the process unless someone ignores it. Blocked on the workers'
// own threads, the write just fails.
void block_broken_pipes() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// The handler call's state, in the low bits of Worker::handler_call_.
constexpr std::uint64_t kIdle = 0, kRunning = 1, kTakenByWatchdog = 2, kAnsweredByWatchdog = 3;
// A mask over the two low bits, not a number of bits. Call 5 while running is (5 << 2) | 1 = 21;
// 21 >> 2 gives back 5 and 21 & 3 gives kRunning.
constexpr std::uint64_t kStateBits = 3;

// Now, as a Date header says it; `date` holds H2O_TIMESTR_RFC1123_LEN + 1 bytes.
void write_http_date(char* date) {
  const time_t seconds = ::time(nullptr);
  tm utc{};
  ::gmtime_r(&seconds, &utc);
  h2o_time2str_rfc1123(date, &utc);
}

// Bytes of a pipelined request kept while an answer is deferred; past them the
// connection is not read until the answer is out.
constexpr std::size_t kMaxHeldWhileDeferred = kMaxRequestLineBytes + kMaxHeaderBytes + kMaxBodyBytes;

// The library keeps freed socket buffers and pool chunks per thread for reuse,
// and nothing gives them back when the thread ends: taken out here and freed.
void release_recycled_memory() {
  // While cnt is not zero the allocator hands out a kept chunk, so the size asked for does not
  // matter and the loop ends when the list is empty.
  h2o_mem_recycle_t& buffers = h2o_socket_buffer_prototype.allocator;
  while (buffers.cnt != 0) std::free(h2o_mem_alloc_recycle(&buffers, 1));
  // The pool's chunks are out of reach but through a pool: each new pool's first
  // chunk is a kept one while any is kept, and at most 16 are.
  for (int i = 0; i < 16; ++i) {
    h2o_mem_pool_t pool;
    h2o_mem_init_pool(&pool);
    // A new pool holds no chunk until something is allocated from it; one byte is enough to make
    // it take one.
    h2o_mem_alloc_pool(&pool, 1);
    // The chunk is freed directly, because clearing the pool would put it back among the kept
    // ones.
    std::free(pool.chunks);
  }
}

}  // namespace

// A capacity of 0 is raised to 1, since accept_all takes a connection only while the count is
// below it and would otherwise never accept.
Worker::Worker(std::shared_ptr<ServerCore> core, int listen_fd, unsigned capacity, bool keeps_the_log)
    : core_(std::move(core)), listen_fd_(listen_fd), capacity_(std::max(1u, capacity)), keeps_the_log_(keeps_the_log) {}

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

// Returns once the new thread's loop is set up and its listener is being read. The lambda's copy
// of `self` keeps the worker alive until the thread's function is done.
void Worker::start(const std::shared_ptr<Worker>& self) {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  self->thread_ = std::thread([self, &ready] {
    self->run_with(ready);
    // The flag changes under the mutex so that ended_within cannot test it, miss the notification
    // and then sleep out its whole bound.
    std::lock_guard lock(self->finished_mutex_);
    self->finished_.store(true);
    self->finished_signal_.notify_all();
  });
  started.wait();
}

// The grace is stored before the flag: the loop reads the flag first, so once it sees the stop it
// sees this grace too.
void Worker::request_stop(std::chrono::milliseconds grace) {
  stop_grace_ms_.store(grace.count());
  stop_requested_.store(true);
  wake();
}

void Worker::wake() {
  // Held across the send, so run_with cannot clear wakeable_ and tear down the receiver between
  // the test and the message.
  std::lock_guard lock(wake_mutex_);
  if (wakeable_) h2o_multithread_send_message(&waker_, nullptr);
}

// The predicate makes this return at once if the thread ended before the call. It does not join
// the thread.
bool Worker::ended_within(std::chrono::milliseconds bound) {
  std::unique_lock lock(finished_mutex_);
  return finished_signal_.wait_for(lock, bound, [this] { return finished_.load(); });
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

// The task is queued before the wake, so the turn the wake causes finds it. The queue's lock is
// released first, so the two mutexes are never held together.
void Worker::schedule(std::shared_ptr<WorkerTask> task) {
  {
    std::lock_guard lock(scheduled_mutex_);
    scheduled_.push_back(std::move(task));
  }
  wake();
}

Worker::HandlerCall Worker::handler_call() const {
  const std::uint64_t call = handler_call_.load(std::memory_order_acquire);
  return {call >> 2, (call & kStateBits) == kRunning};
}

// The descriptor is stored before the release store of the state, so a thread that sees this call
// running through an acquire also sees its descriptor.
void Worker::enter_handler(Connection& connection) {
  handler_fd_.store(h2o_socket_get_fd(connection.socket), std::memory_order_relaxed);
  handler_call_.store((++handler_calls_ << 2) | kRunning, std::memory_order_release);
}

// This exchange competes with the one in answer_stuck_call, both starting from the running value,
// so one side alone wins the right to answer. False means the watchdog won.
bool Worker::leave_handler() {
  std::uint64_t running = (handler_calls_ << 2) | kRunning;
  if (handler_call_.compare_exchange_strong(running, (handler_calls_ << 2) | kIdle, std::memory_order_acq_rel)) return true;
  // The watchdog is writing its answer to this connection: not a byte of ours after it.
  const std::uint64_t taken = (handler_calls_ << 2) | kTakenByWatchdog;
  // Returns when the value is no longer "taken", that is once the watchdog has finished with the
  // socket. Until then the worker must not go on, or the descriptor could be closed under the
  // write.
  handler_call_.wait(taken, std::memory_order_acquire);
  return false;
}

// The number ties the answer to one call. If call 5 was seen stuck but call 6 runs by now, the
// value is 25 and not 21, the exchange fails and nothing is written.
void Worker::answer_stuck_call(std::uint64_t number) {
  std::uint64_t running = (number << 2) | kRunning;
  if (!handler_call_.compare_exchange_strong(running, (number << 2) | kTakenByWatchdog, std::memory_order_acq_rel))
    return;
  const int fd = handler_fd_.load(std::memory_order_relaxed);
  const CannedAnswer& answer = core_->canned(503);
  char date[H2O_TIMESTR_RFC1123_LEN + 1];
  write_http_date(date);
  const std::string bytes = answer.head_before_date + date + answer.rest;
  // The worker is inside the handler, so this thread alone writes to the socket;
  // a client that does not read it is not waited for.
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  core_->refusals.count(Refusal::kHandlerTooSlow);
  // Stored after the last use of the descriptor, because this is what lets a worker waiting in
  // leave_handler continue and perhaps close the socket.
  handler_call_.store((number << 2) | kAnsweredByWatchdog, std::memory_order_release);
  handler_call_.notify_all();
}

void Worker::retire() {
  retired_.store(true);
  wake();
}

Connection* Worker::connection_of(h2o_req_t* request) {
  return connection_of(request->conn->callbacks->get_socket(request->conn));
}

// The thread's whole life: set up the loop, turn it until winding down has left no connection,
// then take everything apart in reverse dependence, timers and receiver before the context, the
// context before the loop.
void Worker::run_with(std::promise<void>& ready) {
  block_broken_pipes();
  loop_ = h2o_evloop_create();
  h2o_context_init(&context_, loop_, &core_->globalconf);
  accept_context_.ctx = &context_;
  accept_context_.hosts = core_->globalconf.hosts;
  h2o_multithread_register_receiver(context_.queue, &waker_, no_messages);
  {
    std::lock_guard lock(wake_mutex_);
    // Set after the receiver is registered, as wake() sends to it as soon as this is true.
    wakeable_ = true;
  }
  listener_ = h2o_evloop_socket_create(loop_, listen_fd_, H2O_SOCKET_FLAG_DONT_READ);
  listener_->data = this;
  h2o_socket_read_start(listener_, on_accept);
  accepting_ = true;
  sweep_.entry.cb = on_sweep;
  h2o_timeout_link(loop_, &context_.hundred_ms_timeout, &sweep_.entry);
  last_log_flush_ = now();
  ready.set_value();

  while (true) {
    // Sleeps until a socket, a timer or a wake has something for it. The flags below are looked at
    // after each turn, which is why the setters call wake().
    h2o_evloop_run(loop_, INT32_MAX);
    if (stop_requested_.load() && !stop_taken_) {
      stop_taken_ = true;
      // A negative grace becomes 0 before the cast, which would otherwise turn it into an enormous
      // unsigned wait.
      begin_stop(static_cast<std::uint64_t>(std::max<std::int64_t>(0, stop_grace_ms_.load())));
    } else if (retired_.load()) {
      // Its connections, streams too, get what they are owed; new answers say "close".
      wind_down();
    }
    run_scheduled();
    // Tested after the tasks, since one of them may have closed the last connection; a worker told
    // to stop with none open leaves in the same turn.
    if (stopping_ && connection_count_ == 0) break;
  }

  {
    std::lock_guard lock(wake_mutex_);
    // From here wake() does nothing, so no other thread touches the receiver and queue freed
    // below.
    wakeable_ = false;
  }
  h2o_timeout_unlink(&sweep_.entry);
  if (h2o_timeout_is_linked(&stop_entry_.entry)) h2o_timeout_unlink(&stop_entry_.entry);
  if (stop_timeout_armed_) h2o_timeout_dispose(loop_, &stop_timeout_);
  // Says what was counted since the last sweep's flush, while the process may still be listening.
  // The counts are shared by the workers, so one of them is enough.
  if (keeps_the_log_) core_->refusals.flush(core_->diagnostics);
  h2o_multithread_unregister_receiver(context_.queue, &waker_);
  // The pointer is taken before the context is disposed of, so that the queue can still be freed
  // afterwards.
  h2o_multithread_queue_t* queue = context_.queue;
  h2o_context_dispose(&context_);
  std::free(queue);  // the library's dispose leaves the queue itself allocated
  h2o_evloop_destroy(loop_);
  release_recycled_memory();
}

void Worker::on_accept(h2o_socket_t* listener, const char* error) {
  if (error == nullptr) static_cast<Worker*>(listener->data)->accept_all();
}

// Takes waiting connections until none is left, the worker is full or it is retired. Each is
// linked in and given its close callback before the library gets the socket, because the library
// may close it within the accept call.
void Worker::accept_all() {
  // A retired worker's listening socket serves its replacement.
  while (accepting_ && !retired_.load() && connection_count_ < capacity_) {
    h2o_socket_t* socket = h2o_evloop_socket_accept(listener_);
    if (socket == nullptr) break;
    auto* connection = new Connection;
    connection->worker = this;
    connection->socket = socket;
    connection->next = connections_;
    if (connections_ != nullptr) connections_->previous = connection;
    connections_ = connection;
    ++connection_count_;
    socket->on_close.cb = on_close;
    socket->on_close.data = connection;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(h2o_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET) {
      connection->client_ipv4 = ntohl(peer.sin_addr.s_addr);
    }
    connection->phase_at = now();
    // While this is set on_close marks the connection closed and leaves freeing it to the caller,
    // which still holds a reference.
    connection->in_library = true;
    h2o_http1_accept(&accept_context_, socket, *h2o_get_timestamp(&context_, nullptr, nullptr));
    connection->in_library = false;
    if (connection->closed) {
      delete connection;
      continue;
    }
    take_callbacks(*connection);
  }
  if (accepting_ && connection_count_ >= capacity_) {
    // The rest wait in the listen queue until a connection closes.
    h2o_socket_read_stop(listener_);
    accepting_ = false;
  }
}

// The library installs its callbacks anew when it starts a read or a write, so this must follow
// each call into it. A null callback means there is nothing to replace; one already ours is
// skipped, since storing it as the library's would make it call itself.
void Worker::take_callbacks(Connection& connection) {
  h2o_socket_t* socket = connection.socket;
  const h2o_socket_cb reader = h2o_adapter::read_callback(socket);
  if (reader != nullptr && reader != on_read) {
    connection.library_read = reader;
    h2o_adapter::set_read_callback(socket, on_read);
  }
  const h2o_socket_cb writer = h2o_adapter::write_callback(socket);
  if (writer != nullptr && writer != on_write) {
    connection.library_write = writer;
    h2o_adapter::set_write_callback(socket, on_write);
  }
}

void Worker::watch_for_close(Connection& connection) {
  if (!h2o_socket_is_reading(connection.socket)) h2o_socket_read_start(connection.socket, on_read);
}

// On false the connection has been deleted and the caller must not touch it again.
bool Worker::pass_read(Connection& connection, const char* error) {
  const std::uint64_t errors_before = library_errors(context_);
  connection.in_library = true;
  connection.library_read(connection.socket, error);
  connection.in_library = false;
  if (connection.closed) {
    delete &connection;
    return false;
  }
  // The handler may give an error answer of its own, so a changed count points to the library only
  // when the handler did not answer.
  if (library_errors(context_) != errors_before && !connection.answered_by_handler) {
    // The library answered the body itself: chunked past the limit, or broken.
    connection.library_refused = true;
    connection.phase = Connection::Phase::kAnswering;
    connection.phase_at = now();
    core_->refusals.count(Refusal::kBodyRefusedByLibrary);
  }
  take_callbacks(connection);
  return true;
}

// Like pass_read, false means the connection is gone.
bool Worker::pass_write(Connection& connection, const char* error) {
  connection.in_library = true;
  connection.library_write(connection.socket, error);
  connection.in_library = false;
  if (connection.closed) {
    delete &connection;
    return false;
  }
  take_callbacks(connection);
  return true;
}

void Worker::on_read(h2o_socket_t* socket, const char* error) {
  Connection& connection = *connection_of(socket);
  connection.worker->read(connection, error);
}

// May delete the connection through pass_read, close_now or give_up_deferred, so callers make it
// their last use of the reference.
void Worker::read(Connection& connection, const char* error) {
  using Phase = Connection::Phase;
  h2o_socket_t* socket = connection.socket;
  if (error != nullptr) {
    switch (connection.phase) {
      case Phase::kHead:
      case Phase::kBody:
        // The library is waiting for input in these two phases, so it gets the error and closes
        // the socket itself.
        pass_read(connection, error);
        return;
      case Phase::kLingering:
        close_now(connection);
        return;
      case Phase::kStreaming:
        h2o_socket_read_stop(socket);
        if (connection.stream) connection.stream->client_gone();
        return;
      case Phase::kDeferred:
        // Gone, or said all it will: either way nobody waits for the answer.
        give_up_deferred(connection, false);
        return;
      case Phase::kAnswering:
      case Phase::kRefusing:
        // The answer's write is still under way, and its completion in on_write decides what
        // happens next.
        h2o_socket_read_stop(socket);
        return;
    }
  }
  switch (connection.phase) {
    case Phase::kHead:
      check_head(connection);
      return;
    case Phase::kBody:
      // The head is still at the front of the buffer: 1,200 bytes held after a head of 200 make
      // 1,000 of body. Counted before the library runs, which may consume the buffer or free the
      // connection.
      connection.body_received = socket->input->size - connection.verdict.head_bytes;
      pass_read(connection, nullptr);
      return;
    case Phase::kDeferred:
      // What follows is a pipelined request, answered after this one.
      if (socket->input->size > kMaxHeldWhileDeferred) h2o_socket_read_stop(socket);
      return;
    case Phase::kLingering:
    case Phase::kStreaming:
    case Phase::kAnswering:
    case Phase::kRefusing:
      // Thrown away so that the buffer does not grow; none of it will be parsed.
      h2o_buffer_consume(&socket->input, socket->input->size);
      return;
  }
}

// Looks at all the bytes held so far on each read. The library is not called until the verdict is
// complete, so an incomplete or refused head never reaches its parser.
void Worker::check_head(Connection& connection) {
  h2o_buffer_t* input = connection.socket->input;
  // Without a byte the request has not begun, and the connection stays under the idle rules of
  // sweep_one.
  if (input->size == 0) return;
  connection.begun = true;
  connection.verdict = connection.head.check(std::string_view(input->bytes, input->size));
  switch (connection.verdict.kind) {
    case HeadVerdict::Kind::kIncomplete:
      return;
    case HeadVerdict::Kind::kRefused:
      refuse(connection, connection.verdict.status, refusal_for(connection.verdict.status));
      return;
    case HeadVerdict::Kind::kComplete:
      // Set before pass_read, which may run the handler and move the phase on, for instance to
      // kDeferred, or delete the connection. Set afterwards, it would overwrite that.
      connection.phase =
          connection.verdict.framing == BodyFraming::kNone ? Connection::Phase::kAnswering : Connection::Phase::kBody;
      connection.phase_at = now();
      connection.body_received = input->size - connection.verdict.head_bytes;
      connection.answered_by_handler = false;
      pass_read(connection, nullptr);
      return;
  }
}

void Worker::on_write(h2o_socket_t* socket, const char* error) {
  Connection& connection = *connection_of(socket);
  Worker& worker = *connection.worker;
  using Phase = Connection::Phase;
  switch (connection.phase) {
    case Phase::kRefusing:
      // Changed before close_now, which in kLingering tells the library, still waiting to read,
      // that the client has gone.
      connection.phase = Phase::kLingering;
      if (error != nullptr) {
        worker.close_now(connection);
      } else {
        worker.linger(connection);
      }
      return;
    case Phase::kAnswering:
      // The library's write callback is held back here so that it does not close yet; close_now
      // calls it when the lingering ends.
      if (connection.library_refused && error == nullptr) {
        worker.linger(connection);
      } else {
        worker.answer_done(connection, error);
      }
      return;
    case Phase::kHead:
    case Phase::kBody:
    case Phase::kDeferred:
    case Phase::kStreaming:
    case Phase::kLingering:
      // "100 Continue", or a piece of a stream.
      worker.pass_write(connection, error);
      return;
  }
}

// Gets the connection ready for its next request before the library is told that the write is
// done, because that call may delete the connection.
void Worker::answer_done(Connection& connection, const char* error) {
  h2o_socket_t* socket = connection.socket;
  h2o_req_t* request = connection.request;
  // The length of the answered request. With a head of 180 bytes, a body of 20 and 350 in the
  // buffer, the extent is 200 and 150 bytes belong to the next request.
  const std::size_t extent =
      connection.verdict.head_bytes + (request != nullptr && request->entity.base != nullptr ? request->entity.len : 0);
  h2o_buffer_t* input = socket->input;
  // A request pipelined behind this one is held back, so the library, which
  // would parse it at once, sees it only after our check.
  const std::size_t pipelined = input->size > extent ? input->size - extent : 0;
  if (pipelined != 0) {
    // The extra bytes are copied out and the buffer cut to the extent, so the library finds
    // nothing to parse after this request.
    pipelined_.assign(input->bytes + extent, input->bytes + input->size);
    input->size = extent;
  }
  connection.request = nullptr;
  connection.deferred.reset();
  connection.answered_by_handler = false;
  connection.phase = Connection::Phase::kHead;
  connection.head.reset();
  connection.begun = false;
  connection.after_answer = true;
  connection.phase_at = now();
  if (!pass_write(connection, error)) return;
  // Winding down has already gone over the idle connections, so one that turns idle later is
  // closed here.
  if (stopping_) {
    close_now(connection);
    return;
  }
  if (pipelined != 0) {
    // Goes through socket->input again, not the `input` read above, as the library and this
    // reserve may both have replaced the buffer.
    const h2o_iovec_t room = h2o_buffer_reserve(&socket->input, pipelined);
    std::memcpy(room.base, pipelined_.data(), pipelined);
    socket->input->size += pipelined;
    // Called directly because these bytes have already left the kernel, and no socket event will
    // announce them.
    read(connection, nullptr);
  }
}

void Worker::defer(Connection& connection) {
  connection.phase = Connection::Phase::kDeferred;
  connection.phase_at = now();
  // Read meanwhile, to see the client go.
  watch_for_close(connection);
}

void Worker::answer_deferred(Connection& connection, int status, StaticText content_type, std::string_view body) {
  // Outside 200 to 599, say 0 or 600, the status, type and body are replaced together, so that the
  // body matches the 500.
  if (status < 200 || status > 599) {
    core_->diagnostics.say(DiagnosticTier::kServer, "http: a deferred answer came with status {}", status);
    status = 500;
    content_type = "text/plain";
    body = status_text(500);
  }
  // As the library left it when it handed over the request.
  h2o_socket_read_stop(connection.socket);
  // The phase changes before the answer is sent, so that on_write takes the write's completion as
  // the end of an answer.
  connection.phase = Connection::Phase::kAnswering;
  connection.phase_at = now();
  connection.in_library = true;
  send_answer(connection.request, status, content_type, body, connection.head_only);
  connection.in_library = false;
  if (connection.closed) {
    delete &connection;
    return;
  }
  take_callbacks(connection);
}

// Abandons the pending answer first, then has the library send a 503 in its place, so that the
// library's request is brought to an end either way.
void Worker::give_up_deferred(Connection& connection, bool client_there) {
  connection.deferred->abandon();
  h2o_socket_read_stop(connection.socket);
  connection.phase = Connection::Phase::kAnswering;
  connection.phase_at = now();
  // Makes the library close the connection after this answer, not wait for another request.
  connection.request->http1_is_persistent = 0;
  // Without a client the write fails, and the library closes as it unwinds.
  if (!client_there) ::shutdown(h2o_socket_get_fd(connection.socket), SHUT_WR);
  connection.in_library = true;
  send_answer(connection.request, 503, "text/plain", status_text(503), connection.head_only);
  connection.in_library = false;
  if (connection.closed) {
    delete &connection;
    return;
  }
  take_callbacks(connection);
}

// Answers around the library, which is still waiting for input and learns of the end later through
// close_now.
void Worker::refuse(Connection& connection, int status, Refusal why) {
  core_->refusals.count(why);
  h2o_socket_t* socket = connection.socket;
  // Something, such as a "100 Continue", is still being written, and a second write cannot start
  // on the same socket; the client is closed without an answer.
  if (h2o_socket_is_writing(socket)) {
    close_now(connection);
    return;
  }
  const CannedAnswer& answer = core_->canned(status);
  write_http_date(connection.date);
  // The three pieces point into the core's prepared text and the connection's own date buffer, not
  // at this stack, so they outlast a write that finishes later.
  connection.canned[0] = h2o_iovec_init(answer.head_before_date.data(), answer.head_before_date.size());
  connection.canned[1] = h2o_iovec_init(connection.date, std::strlen(connection.date));
  connection.canned[2] = h2o_iovec_init(answer.rest.data(), answer.rest.size());
  connection.phase = Connection::Phase::kRefusing;
  connection.phase_at = now();
  h2o_socket_write(socket, connection.canned, 3, on_write);
}

// Ends in one of two ways: the client closes, which read() sees as an error, or sweep_one finds
// the linger time used up.
void Worker::linger(Connection& connection) {
  connection.phase = Connection::Phase::kLingering;
  connection.phase_at = now();
  ::shutdown(h2o_socket_get_fd(connection.socket), SHUT_WR);
  h2o_buffer_consume(&connection.socket->input, connection.socket->input->size);
  watch_for_close(connection);
}

// Does not close the socket itself: it gives the library an error or a finished write, or shuts
// the socket down, and the library closes. The connection may be deleted on return.
void Worker::close_now(Connection& connection) {
  using Phase = Connection::Phase;
  switch (connection.phase) {
    case Phase::kHead:
    case Phase::kBody:
      pass_read(connection, h2o_socket_error_closed);
      return;
    case Phase::kLingering:
      // The library waits either for a head, or for its own refusal to be sent.
      if (connection.library_refused) {
        // The library's refusal did go out, so its held-back write callback is called without an
        // error and it ends the connection.
        pass_write(connection, nullptr);
      } else {
        pass_read(connection, h2o_socket_error_closed);
      }
      return;
    case Phase::kDeferred:
      give_up_deferred(connection, false);
      return;
    case Phase::kAnswering:
    case Phase::kRefusing:
    case Phase::kStreaming:
      // A write in flight then fails, and the library closes as it unwinds.
      ::shutdown(h2o_socket_get_fd(connection.socket), SHUT_RDWR);
      if (connection.stream) connection.stream->client_gone();
      return;
  }
}

// Deletes at once unless a library call is on the stack; then the function that made the call sees
// `closed` and deletes.
void Worker::on_close(void* data) {
  Connection& connection = *static_cast<Connection*>(data);
  connection.worker->forget(connection);
  if (connection.in_library) {
    connection.closed = true;
  } else {
    delete &connection;
  }
}

// Unlinks the connection and cuts it off from its stream or pending answer, whose shared pointers
// may have other owners that outlive it.
void Worker::forget(Connection& connection) {
  if (connection.previous != nullptr) connection.previous->next = connection.next;
  if (connection.next != nullptr) connection.next->previous = connection.previous;
  if (connections_ == &connection) connections_ = connection.next;
  --connection_count_;
  if (connection.stream) {
    connection.stream->detach();
    connection.stream.reset();
  }
  if (connection.deferred) {
    connection.deferred->abandon();
    connection.deferred.reset();
  }
  connection.socket = nullptr;
  // A closed connection frees a place, so a listener paused by accept_all is read again. Not while
  // winding down, when it is being closed, nor on a retired worker.
  if (!accepting_ && !stopping_ && !retired_.load() && connection_count_ < capacity_) {
    h2o_socket_read_start(listener_, on_accept);
    accepting_ = true;
  }
}

// The entry is the first member of SweepEntry, which is what makes this cast valid; keep it first.
// A timeout entry fires once, so it is linked again after each sweep.
void Worker::on_sweep(h2o_timeout_entry_t* entry) {
  Worker& worker = *reinterpret_cast<SweepEntry*>(entry)->worker;
  worker.sweep_all();
  h2o_timeout_link(worker.loop_, &worker.context_.hundred_ms_timeout, &worker.sweep_.entry);
}

void Worker::sweep_all() {
  const std::uint64_t at = now();
  if (keeps_the_log_ && at - last_log_flush_ >= 1000) {
    core_->refusals.flush(core_->diagnostics);
    last_log_flush_ = at;
  }
  // More than four fifths full, in whole numbers: with a capacity of 100, 81 connections give 405
  // > 400, while 80 give 400 and do not count.
  const bool pressured = connection_count_ * 5 > capacity_ * 4;
  const bool out_of_grace = stop_deadline_set_ && at >= stop_deadline_;
  for (Connection* connection = connections_; connection != nullptr;) {
    // Read before the call, which may delete the connection.
    Connection* next = connection->next;
    if (out_of_grace) {
      close_now(*connection);
    } else {
      sweep_one(*connection, pressured);
    }
    connection = next;
  }
}

// Ages are in milliseconds of loop time since the phase began, so code that changes the phase must
// also set phase_at.
void Worker::sweep_one(Connection& connection, bool pressured) {
  using Phase = Connection::Phase;
  const HttpServerOptions& options = core_->options;
  const std::uint64_t age = now() - connection.phase_at;
  auto ms = [](std::chrono::milliseconds duration) { return static_cast<std::uint64_t>(duration.count()); };
  switch (connection.phase) {
    case Phase::kHead:
      if (!connection.begun) {
        if (stopping_) {
          close_now(connection);
        } else if (pressured && connection.after_answer) {
          core_->refusals.count(Refusal::kIdleClosedUnderPressure);
          close_now(connection);
        } else if (age >= ms(connection.after_answer ? options.idle_deadline : options.head_deadline)) {
          core_->refusals.count(Refusal::kIdleClosed);
          close_now(connection);
        }
      } else {
        const std::uint64_t limit =
            pressured ? std::min(ms(options.head_deadline), ms(options.pressured_head_deadline)) : ms(options.head_deadline);
        if (age >= limit) refuse(connection, 408, Refusal::kHeadTooSlow);
      }
      return;
    case Phase::kBody: {
      const std::uint64_t grace = ms(options.body_grace);
      if (age <= grace) return;
      // The least the client must have sent on average since the grace ran out. With a grace of
      // 5,000 ms, 500 bytes a second and an age of 9,000 ms, it owes 4,000 * 500 / 1000 = 2,000
      // bytes. A rate of 0 asks for nothing.
      const std::uint64_t owed = (age - grace) * options.min_body_bytes_per_second / 1000;
      if (connection.body_received < owed) refuse(connection, 408, Refusal::kBodyTooSlow);
      return;
    }
    case Phase::kDeferred:
      // The age alone is not enough: unless expire() returns true the connection goes on waiting
      // and no 503 is sent.
      if (age >= ms(options.response_deadline) && connection.deferred->expire()) {
        core_->refusals.count(Refusal::kHandlerTooSlow);
        give_up_deferred(connection, true);
      }
      return;
    case Phase::kAnswering:
      if (age >= ms(options.answer_deadline)) close_now(connection);
      return;
    case Phase::kRefusing:
    case Phase::kLingering:
      if (age >= ms(options.linger)) close_now(connection);
      return;
    // An open stream has no deadline of its own; sweep_all closes it when the stop's grace is
    // over.
    case Phase::kStreaming:
      return;
  }
}

void Worker::on_stop_deadline(h2o_timeout_entry_t* entry) {
  reinterpret_cast<SweepEntry*>(entry)->worker->sweep_all();
}

// Runs again on each turn of a retired worker's loop, so after the first time it returns at once.
void Worker::wind_down() {
  if (stopping_) return;
  // Set before any connection is closed below, so that forget() does not start the listener again.
  stopping_ = true;
  if (listener_ != nullptr) {
    h2o_socket_read_stop(listener_);
    h2o_socket_close(listener_);
    listener_ = nullptr;
    accepting_ = false;
  }
  // New answers say "Connection: close". Not the library's shutdown call: that
  // also starts HTTP/2's, which we do not speak, and leaves a timer behind.
  context_.shutdown_requested = 1;
  // Closes connections that are between requests. One with part of a head, or a request in
  // progress, is left to finish.
  for (Connection* connection = connections_; connection != nullptr;) {
    Connection* next = connection->next;
    if (connection->phase == Connection::Phase::kHead && !connection->begun) close_now(*connection);
    connection = next;
  }
}

// The deadline can be brought forward but not pushed back: with a stop due in 2 seconds, a grace
// of 10 changes nothing.
void Worker::begin_stop(std::uint64_t grace_ms) {
  if (stop_deadline_set_ && now() + grace_ms >= stop_deadline_) return;
  wind_down();
  stop_deadline_set_ = true;
  stop_deadline_ = now() + grace_ms;
  // On the dot, not at the next sweep: stop() waits no longer than its grace.
  if (h2o_timeout_is_linked(&stop_entry_.entry)) h2o_timeout_unlink(&stop_entry_.entry);
  if (stop_timeout_armed_) h2o_timeout_dispose(loop_, &stop_timeout_);
  // An h2o timeout has one fixed duration for all its entries, so this grace needs a timeout of
  // its own, apart from the 100 ms one.
  h2o_timeout_init(loop_, &stop_timeout_, grace_ms);
  stop_timeout_armed_ = true;
  stop_entry_.entry.cb = on_stop_deadline;
  h2o_timeout_link(loop_, &stop_timeout_, &stop_entry_.entry);
  // Here `next` is read after the call, so server_stopping() must leave the connection alive until
  // it returns.
  for (Connection* connection = connections_; connection != nullptr; connection = connection->next) {
    if (connection->phase == Connection::Phase::kStreaming && connection->stream) connection->stream->server_stopping();
  }
  // With a grace of 0 the deadline has already come, and what remains is closed now without
  // waiting for the timer.
  if (stop_deadline_ <= now()) sweep_all();
}

void Worker::run_scheduled() {
  {
    std::lock_guard lock(scheduled_mutex_);
    // to_run_ is empty on entry, so the swap empties scheduled_ as well. The tasks then run
    // without the lock and may schedule more, which wait for the next turn.
    to_run_.swap(scheduled_);
  }
  for (const std::shared_ptr<WorkerTask>& task : to_run_) task->run_on_worker();
  to_run_.clear();
}

}  // namespace qx9
