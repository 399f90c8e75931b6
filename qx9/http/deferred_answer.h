// The front end's side of a DeferredAnswer: taken on the worker while the handler
// runs, completed from any thread, sent on the worker that holds the connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qx9/http/http_handler.h"
#include "qx9/http/worker.h"

namespace qx9 {

class PendingAnswer final : public DeferredAnswer, public WorkerTask, public std::enable_shared_from_this<PendingAnswer> {
 public:
  PendingAnswer(Worker& worker, Connection& connection) : worker_(worker), connection_(&connection) {}

  bool complete(int status, StaticText content_type, std::string body) override;
  bool wanted() const override;

  // Worker thread only. Sends the answer, if its connection still waits for it.
  void run_on_worker() override;
  // The connection no longer waits: its client went or the server stopped.
  void abandon();
  // The deadline passed: true, and abandoned, if no answer has come yet.
  bool expire();

 private:
  enum class State : std::uint8_t { kWaiting, kCompleted, kAbandoned };

  Worker& worker_;
  mutable std::mutex mutex_;
  State state_ = State::kWaiting;
  int status_ = 0;
  StaticText content_type_;
  // Kept here until the connection's answer is written: the library writes from it.
  std::string body_;

  // Worker thread only.
  Connection* connection_;
};

}  // namespace qx9
