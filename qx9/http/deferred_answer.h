// The front end's side of a DeferredAnswer: taken on the worker while the handler
// runs, completed from any thread, sent on the worker that holds the connection.
// Its deadline is kept by the deadline watch: past it, the front end answers 503.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qx9/http/deadline_watch.h"
#include "qx9/http/http_handler.h"

namespace qx9 {

class Worker;
class Connection;

class PendingAnswer final : public DeferredAnswer, public std::enable_shared_from_this<PendingAnswer> {
 public:
  PendingAnswer(Worker& worker, Connection& connection);

  bool complete(int status, StaticText content_type, std::string body) override;
  bool wanted() const override;

  // Worker thread only. The answer is awaited until `due`; `owner` is whose
  // call the deadline belongs to (deadline_watch.h).
  void watch(DeadlineWatch::Clock::time_point due, const void* owner);
  // The connection no longer waits: its client went or the server stopped.
  void abandon();

 private:
  enum class State : std::uint8_t { kWaiting, kCompleted, kExpired, kAbandoned };

  static void on_due(void* answer);
  // On the worker: the answer, or the deadline's 503, if the connection still waits.
  void deliver();

  Worker& worker_;
  mutable std::mutex mutex_;
  State state_ = State::kWaiting;
  int status_ = 0;
  StaticText content_type_;
  // Kept here until the connection's answer is written: it is written from here.
  std::string body_;

  // Worker thread only.
  Connection* connection_;
  // Last: destroyed first, so a deadline that fires meanwhile finds the rest.
  std::optional<DeadlineWatch::Slot> deadline_;
};

}  // namespace qx9
