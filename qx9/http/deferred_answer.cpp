/*
 * Carries one late answer from whichever thread gives it to the worker that holds the connection.
 * The first of complete(), on_due() and abandon() to find kWaiting under the mutex settles the
 * outcome, and the others then leave the state alone. Completion and expiry post deliver() to the
 * worker, which reads the outcome and answers through the connection.
 */
#include "qx9/http/deferred_answer.h"

#include "qx9/http/connection.h"
#include "qx9/http/worker.h"

namespace qx9 {

PendingAnswer::PendingAnswer(Worker& worker, Connection& connection) : worker_(worker), connection_(&connection) {}

bool PendingAnswer::complete(int status, StaticText content_type, std::string body) {
  std::lock_guard lock(mutex_);
  if (state_ != State::kWaiting) return false;
  state_ = State::kCompleted;
  status_ = status;
  content_type_ = content_type;
  body_ = std::move(body);
  // Under the lock: once abandoned, which the worker does before it ends, no
  // answer reaches for it.
  worker_.post([self = shared_from_this()] { self->deliver(); });
  return true;
}

bool PendingAnswer::wanted() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kWaiting;
}

void PendingAnswer::watch(DeadlineWatch::Clock::time_point due, const void* owner) {
  deadline_.emplace(worker_.core().deadlines, on_due, this);
  deadline_->set_owner(owner);
  deadline_->arm(due);
}

void PendingAnswer::on_due(void* context) {
  PendingAnswer& answer = *static_cast<PendingAnswer*>(context);
  // Null while the answer is being destroyed: then nobody waits for it.
  const std::shared_ptr<PendingAnswer> self = answer.weak_from_this().lock();
  if (!self) return;
  std::lock_guard lock(answer.mutex_);
  if (answer.state_ != State::kWaiting) return;
  answer.state_ = State::kExpired;
  answer.worker_.post([self] { self->deliver(); });
}

void PendingAnswer::abandon() {
  // A deliver() already posted finds this null and returns, so an answer completed just before the
  // client went is dropped.
  connection_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kWaiting) state_ = State::kAbandoned;
  }
  if (deadline_) deadline_->disarm();
}

void PendingAnswer::deliver() {
  if (connection_ == nullptr) return;
  Connection& connection = *connection_;
  connection_ = nullptr;
  State state;
  int status;
  StaticText content_type;
  {
    std::lock_guard lock(mutex_);
    state = state_;
    status = status_;
    content_type = content_type_;
  }
  if (deadline_) deadline_->disarm();
  if (state == State::kExpired) {
    connection.give_up_deferred();
  } else {
    // body_ is read without the lock because complete() writes it only while the state is
    // kWaiting, which has passed by now.
    connection.answer_deferred(status, content_type, body_);
  }
}

}  // namespace qx9
