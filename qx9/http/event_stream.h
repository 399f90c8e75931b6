// The front end's side of an EventStream: bytes queued from any thread, written
// on the worker that holds the connection, one write in flight at a time.
#pragma once

#include <h2o.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "qx9/http/http_handler.h"
#include "qx9/http/worker.h"

namespace qx9 {

class StreamChannel final : public EventStream, public WorkerTask, public std::enable_shared_from_this<StreamChannel> {
 public:
  explicit StreamChannel(Worker& worker) : worker_(worker) {}

  bool send(std::string_view bytes) override;
  bool open() const override;
  void close() override;
  bool wait_closed(std::chrono::milliseconds bound) override;

  // Worker thread only.
  h2o_generator_t* generator() { return &generator_.super; }
  // Starts the answer: its head and an empty comment, so the client sees it open.
  void attach(h2o_req_t* request, Connection& connection);
  // Writes what was queued, or ends the stream when asked to.
  void run_on_worker() override;
  // The client went away, or the server cuts it off.
  void client_gone();
  // The server stops: what is queued is written, then the stream ends.
  void server_stopping();
  // The connection is closed.
  void detach();

 private:
  struct Generator {
    h2o_generator_t super;
    StreamChannel* channel;
  };
  static void on_proceed(h2o_generator_t* generator, h2o_req_t* request);
  static void on_stop(h2o_generator_t* generator, h2o_req_t* request);
  void write_next();
  void end();
  void mark_closed();
  void schedule_locked();

  Worker& worker_;
  Generator generator_{{on_proceed, on_stop}, this};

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
  h2o_req_t* request_ = nullptr;
  Connection* connection_ = nullptr;
  std::string in_flight_;
  bool writing_ = false;
  bool ended_ = false;
};

}  // namespace qx9
