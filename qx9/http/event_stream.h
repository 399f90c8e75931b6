// The front end's side of an EventStream: what is sent queued from any thread as
// the shared bytes it came in, and written on the worker that holds the
// connection, one write in flight at a time, each of the queued sends copied
// into it up to kWriteBatch. A client too far behind is cut off here: past
// kMaxQueuedBytes, or when the stream's owner judges it so (cut()), which closes
// the connection even with a write under way, so that a client that does not
// read holds nothing more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qx9/http/http_handler.h"

namespace qx9 {

class Worker;
class Connection;

class StreamChannel final : public EventStream, public std::enable_shared_from_this<StreamChannel> {
 public:
  StreamChannel(Worker& worker, Connection& connection) : worker_(worker), connection_(&connection) {}

  using EventStream::send;
  bool send(SharedBytes bytes) override;
  StreamBacklog backlog() const override;
  bool open() const override;
  void close() override;
  void cut() override;
  bool wait_closed(std::chrono::milliseconds bound) override;

  // Worker thread only. The stream's first bytes, an empty comment, to go with
  // the head.
  std::string_view attach();
  // The client's socket took part of a write at most: the rest waits for it.
  void client_full();
  // The last write is out: the next one, or the end when asked for.
  void written();
  // The client went away, or the server cut it off.
  void client_gone();
  // The server stops: what is queued is written, then the stream ends.
  void server_stopping();
  // The connection is closed.
  void detach();

 private:
  using Clock = std::chrono::steady_clock;
  struct Queued {
    SharedBytes bytes;
    Clock::time_point at;
  };

  void run_on_worker();
  void write_next();
  void mark_closed();
  void schedule_locked();
  void cut_locked();

  Worker& worker_;

  mutable std::mutex mutex_;
  std::condition_variable closed_signal_;
  std::deque<Queued> queued_;
  std::size_t queued_bytes_ = 0;
  std::size_t in_flight_bytes_ = 0;  // counted against the bound until written
  std::optional<Clock::time_point> in_flight_since_;  // when the first of them was queued
  bool client_full_ = false;  // the write in flight waits for the client to read
  bool closed_ = false;      // no more bytes taken
  bool end_asked_ = false;   // end once what is queued is written
  bool cut_off_ = false;     // end now: the client is too far behind or gone
  bool scheduled_ = false;
  bool detached_ = false;

  // Worker thread only.
  Connection* connection_;
  std::string in_flight_;
  bool writing_ = false;
  bool ended_ = false;
};

}  // namespace qx9
