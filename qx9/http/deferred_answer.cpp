#include "qx9/http/deferred_answer.h"

namespace qx9 {

bool PendingAnswer::complete(int status, StaticText content_type, std::string body) {
  std::lock_guard lock(mutex_);
  if (state_ != State::kWaiting) return false;
  state_ = State::kCompleted;
  status_ = status;
  content_type_ = content_type;
  body_ = std::move(body);
  // Under the lock: once abandoned, which the worker does before it ends, no
  // answer reaches for it.
  worker_.schedule(shared_from_this());
  return true;
}

bool PendingAnswer::wanted() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kWaiting;
}

void PendingAnswer::abandon() {
  connection_ = nullptr;
  std::lock_guard lock(mutex_);
  if (state_ == State::kWaiting) state_ = State::kAbandoned;
}

bool PendingAnswer::expire() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kWaiting) return false;  // on its way to the worker
  state_ = State::kAbandoned;
  connection_ = nullptr;
  return true;
}

void PendingAnswer::run_on_worker() {
  if (connection_ == nullptr) return;
  Connection& connection = *connection_;
  connection_ = nullptr;
  int status;
  StaticText content_type;
  {
    std::lock_guard lock(mutex_);
    status = status_;
    content_type = content_type_;
  }
  // The body stays where it is: this answer lives with the connection until the
  // library has written it.
  worker_.answer_deferred(connection, status, content_type, body_);
}

}  // namespace qx9
