/*
 * Runs an event loop on one thread, which accepts connections, sweeps their deadlines and winds
 * itself down. Other threads post their requests into the loop, so once it runs the connection
 * list, its count and the plain flags belong to that thread; what the deadline watch's callbacks
 * and outside callers read is atomic or fixed. The loop lives only as long as it has something
 * pending, so stopping means closing the acceptor, emptying the list and cancelling the timers.
 */
#include "qx9/http/worker.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "qx9/http/connection.h"

namespace qx9 {
namespace {

using Clock = std::chrono::steady_clock;

// How often the slow-client deadlines are looked at, while there are any: none
// of them is a call's.
constexpr std::chrono::milliseconds kSweepPeriod{100};

}  // namespace

// A capacity of 0 is raised to 1, since accept_next would otherwise never accept.
Worker::Worker(std::shared_ptr<ServerCore> core, int listen_fd, unsigned capacity, bool keeps_the_log,
               std::function<void(Worker&)> on_stuck)
    : core_(std::move(core)),
      listen_fd_(listen_fd),
      capacity_(std::max(1u, capacity)),
      keeps_the_log_(keeps_the_log),
      on_stuck_(std::move(on_stuck)),
      stuck_slot_(core_->deadlines, on_stuck_bound, this),
      answer_slot_(core_->deadlines, on_response_deadline, this) {
  // The acceptor owns the descriptor from here and wind_down closes it, so a replacement worker
  // needs a duplicate, not the same number.
  acceptor_.assign(boost::asio::ip::tcp::v4(), listen_fd_);
}

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

void Worker::start(const std::shared_ptr<Worker>& self) {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  self->thread_ = std::thread([self, &ready] {
    self->run_with(ready);
    // Held while the flag is set, so that ended_within cannot test it, miss the signal and then
    // sleep out its whole bound.
    std::lock_guard lock(self->finished_mutex_);
    self->finished_.store(true);
    self->finished_signal_.notify_all();
  });
  // The thread uses `ready` by reference and it lives on this stack, so start must not return
  // before it is set.
  started.wait();
}

void Worker::run_with(std::promise<void>& ready) {
  look_at_clock();
  // Must come before run(), which returns at once when nothing is pending.
  accept_next();
  ready.set_value();
  io_.run();
  // No sweep follows, so the last counts are said without the one-second limit.
  if (keeps_the_log_) core_->refusals.flush(core_->diagnostics);
}

std::uint64_t Worker::now_ms() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
}

void Worker::request_stop(std::chrono::milliseconds grace) {
  post([this, grace] { begin_stop(grace); });
}

bool Worker::ended_within(std::chrono::milliseconds bound) {
  std::unique_lock lock(finished_mutex_);
  return finished_signal_.wait_for(lock, bound, [this] { return finished_.load(); });
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

void Worker::retire() {
  // Set at once, not in the posted work: a stuck loop runs that only after its handler returns.
  retired_.store(true);
  post([this] { wind_down(); });
}

void Worker::accept_next() {
  // A retired worker's listening socket serves its replacement.
  if (accepting_ || stopping_ || retired_.load() || connection_count_ >= capacity_) return;
  accepting_ = true;
  acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
    accepting_ = false;
    look_at_clock();
    if (!error && !stopping_) {
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      // Listed before it starts, so that forget can unlink it however early it ends.
      adopt(connection);
      connection->start();
    }
    // The rest wait in the listen queue until a connection closes.
    if (error != boost::asio::error::operation_aborted) accept_next();
  });
}

void Worker::adopt(const std::shared_ptr<Connection>& connection) {
  // The connection owns itself through this pointer until forget takes it; the list holds plain
  // pointers.
  connection->held = connection;
  connection->next = connections_;
  if (connections_ != nullptr) connections_->previous = connection.get();
  connections_ = connection.get();
  ++connection_count_;
  if (!sweeping_) arm_sweep();
}

void Worker::forget(Connection& connection) {
  if (connection.previous != nullptr) connection.previous->next = connection.next;
  if (connection.next != nullptr) connection.next->previous = connection.previous;
  if (connections_ == &connection) connections_ = connection.next;
  connection.previous = connection.next = nullptr;
  --connection_count_;
  // Keeps the object alive to the end of this function. The caller's reference may be dead after
  // that.
  const std::shared_ptr<Connection> last = std::move(connection.held);
  if (stopping_) {
    finish_if_done();
  } else {
    accept_next();
  }
}

void Worker::arm_sweep() {
  sweeping_ = true;
  sweep_timer_.expires_after(kSweepPeriod);
  sweep_timer_.async_wait([this](const boost::system::error_code& error) {
    sweeping_ = false;
    // Also when the cancel came too late to stop this wait's end.
    if (error || (stopping_ && connection_count_ == 0)) return;
    sweep();
    // An idle worker sleeps until its next connection, once its refusals are said.
    if (connection_count_ != 0 || core_->refusals.pending()) arm_sweep();
  });
}

void Worker::sweep() {
  look_at_clock();
  const std::uint64_t at = now_ms();
  core_->refusals.flush_if_due(core_->diagnostics, at);
  // Above four fifths of the capacity, in whole numbers: with a capacity of 10, 8 connections give
  // 40 > 40, false, and 9 give 45 > 40, true.
  const bool pressured = connection_count_ * 5 > capacity_ * 4;
  for (Connection* connection = connections_; connection != nullptr;) {
    // Read first, because a connection that closes during the call may be unlinked and freed. The
    // other walks of the list do the same.
    Connection* next = connection->next;
    connection->sweep(at, pressured);
    connection = next;
  }
}

void Worker::enter_handler(int fd, Clock::time_point began) {
  // Stored before answer_slot_ is armed, since on_response_deadline reads it on the watch's
  // thread.
  handler_fd_.store(fd, std::memory_order_relaxed);
  // A retired worker is not reported as stuck again, but its calls keep their response deadline.
  if (!retired_.load()) stuck_slot_.arm(began + core_->options.stuck_handler_bound);
  answer_slot_.set_owner(nullptr);
  answer_slot_.arm(began + core_->options.response_deadline);
}

bool Worker::leave_handler() {
  stuck_slot_.disarm();
  // After false the caller must not write an answer of its own: the 503 was sent to this socket
  // and its sending side shut.
  return answer_slot_.disarm();
}

void Worker::on_stuck_bound(void* context) {
  Worker& worker = *static_cast<Worker*>(context);
  worker.on_stuck_(worker);
}

void Worker::on_response_deadline(void* context) {
  Worker& worker = *static_cast<Worker*>(context);
  std::string answer;
  // A fresh HttpDate, because date_ belongs to the worker's thread. The temporary lasts to the end
  // of the statement, by when its text is copied into `answer`.
  write_refusal(answer, 503, HttpDate().now());
  // The worker is inside the handler, so this thread alone writes to the socket;
  // a client that does not read it is not waited for.
  const int fd = worker.handler_fd_.load(std::memory_order_relaxed);
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  worker.core_->refusals.count(Refusal::kHandlerTooSlow);
}

void Worker::wind_down() {
  if (stopping_) return;
  // Set before any connection is closed, so that forget goes on to finish_if_done and not to a new
  // accept.
  stopping_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  for (Connection* connection = connections_; connection != nullptr;) {
    Connection* next = connection->next;
    if (connection->idle()) connection->close_now();
    connection = next;
  }
  // Needed when the list was empty from the start and no forget will come.
  finish_if_done();
}

void Worker::begin_stop(std::chrono::milliseconds grace) {
  look_at_clock();
  const Clock::time_point deadline = now_ + grace;
  // A repeated stop can only shorten the wait. With a deadline at 1000 ms, a call at 300 with a
  // grace of 200 moves it to 500, while one at 300 with a grace of 900 changes nothing.
  if (stop_timer_set_ && deadline >= stop_deadline_) return;
  wind_down();
  for (Connection* connection = connections_; connection != nullptr;) {
    Connection* next = connection->next;
    connection->server_stopping();
    connection = next;
  }
  if (connection_count_ == 0) return;
  stop_timer_set_ = true;
  stop_deadline_ = deadline;
  // On the dot, not at the next sweep: stop() waits no longer than its grace.
  stop_timer_.expires_at(deadline);
  // Moving the expiry cancelled any earlier wait, which then ends with an error and cuts nothing
  // off.
  stop_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) cut_off_all();
  });
}

void Worker::cut_off_all() {
  for (Connection* connection = connections_; connection != nullptr;) {
    Connection* next = connection->next;
    connection->close_now();
    connection = next;
  }
}

void Worker::finish_if_done() {
  if (connection_count_ != 0) return;
  // Nothing left for the loop: it ends once the timers' cancellations have run.
  sweep_timer_.cancel();
  stop_timer_.cancel();
}

}  // namespace qx9
