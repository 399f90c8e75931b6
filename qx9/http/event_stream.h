// The front end's side of an EventStream: bytes queued from any thread, written
// on the worker that holds the connection, one write in flight at a time. A
// client whose queue overflows is cut off here, in send(): the one place a policy
// of which stream to cut belongs.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "qx9/http/http_handler.h"

namespace qx9 {

class Worker;
class Connection;

class StreamChannel final : public EventStream, public std::enable_shared_from_this<StreamChannel> {
 public:
  StreamChannel(Worker& worker, Connection& connection) : worker_(worker), connection_(&connection) {}

  bool send(std::string_view bytes) override;
  bool open() const override;
  void close() override;
  bool wait_closed(std::chrono::milliseconds bound) override;

  // Worker thread only. The stream's first bytes, an empty comment, to go with
  // the head.
  std::string_view attach();
  // The last write is out: the next one, or the end when asked for.
  void written();
  // The client went away, or the server cut it off.
  void client_gone();
  // The server stops: what is queued is written, then the stream ends.
  void server_stopping();
  // The connection is closed.
  void detach();

 private:
  void run_on_worker();
  void write_next();
  void mark_closed();
  void schedule_locked();

  Worker& worker_;

  mutable std::mutex mutex_;
  std::condition_variable closed_signal_;
  std::string queued_;
  std::size_t in_flight_bytes_ = 0;  // counted against the bound until written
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
