#include "qx9/os/turns.h"

#include "qx9/os/program_task.h"

namespace qx9 {

std::optional<std::size_t> Turns::index_of(const ProgramTask& task) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].task == &task) return i;
  }
  return std::nullopt;
}

void Turns::set_state(Entry& entry, State state) {
  if (entry.state == State::kRunnable) runnable_.fetch_sub(1, std::memory_order_relaxed);
  if (state == State::kRunnable) runnable_.fetch_add(1, std::memory_order_relaxed);
  entry.state = state;
}

void Turns::hand_on(std::optional<std::size_t> from) {
  holder_.reset();
  if (open_) {
    const std::size_t count = entries_.size();
    for (std::size_t step = 1; step <= count; ++step) {
      const std::size_t next = from ? (*from + step) % count : step - 1;
      if (entries_[next].state != State::kRunnable) continue;
      holder_ = next;
      break;
    }
  }
  turn_changed_.notify_all();
}

void Turns::await_turn(std::unique_lock<std::mutex>& lock, std::size_t index) {
  turn_changed_.wait(lock, [&] { return holder_ == index || entries_[index].state == State::kGone; });
}

void Turns::enter(ProgramTask& task) {
  std::lock_guard lock(mutex_);
  entries_.push_back({&task, State::kWaiting});
  set_state(entries_.back(), State::kRunnable);
  if (!holder_) hand_on(std::nullopt);
}

void Turns::first_turn(ProgramTask& task) {
  std::unique_lock lock(mutex_);
  if (const std::optional<std::size_t> index = index_of(task)) await_turn(lock, *index);
}

void Turns::leave(ProgramTask& task) {
  std::lock_guard lock(mutex_);
  const std::optional<std::size_t> index = index_of(task);
  if (!index) return;
  set_state(entries_[*index], State::kGone);
  if (holder_ == index) hand_on(index);
}

void Turns::pass(ProgramTask& task) {
  std::unique_lock lock(mutex_);
  const std::optional<std::size_t> index = index_of(task);
  if (!index || entries_[*index].state == State::kGone) return;
  if (holder_ == index) {
    hand_on(index);
    if (holder_ == index) return;  // nobody else runs
  }
  await_turn(lock, *index);
}

void Turns::wait_begins(ProgramTask& task) {
  std::lock_guard lock(mutex_);
  const std::optional<std::size_t> index = index_of(task);
  if (!index || entries_[*index].state == State::kGone) return;
  set_state(entries_[*index], State::kWaiting);
  if (holder_ == index) hand_on(index);
}

void Turns::wait_ends(ProgramTask& task) {
  std::unique_lock lock(mutex_);
  const std::optional<std::size_t> index = index_of(task);
  if (!index || entries_[*index].state == State::kGone) return;
  if (entries_[*index].state == State::kWaiting) {
    set_state(entries_[*index], State::kRunnable);
    if (!holder_) hand_on(std::nullopt);
  }
  await_turn(lock, *index);
}

void Turns::wake(const std::vector<ProgramTask*>& tasks) {
  std::lock_guard lock(mutex_);
  for (ProgramTask* task : tasks) {
    const std::optional<std::size_t> index = index_of(*task);
    if (index && entries_[*index].state == State::kWaiting) set_state(entries_[*index], State::kRunnable);
  }
  if (!holder_) hand_on(std::nullopt);
}

void Turns::open() {
  std::lock_guard lock(mutex_);
  if (open_) return;
  open_ = true;
  if (!holder_) hand_on(std::nullopt);
}

void Turns::stopping(ProgramTask& task) {
  std::lock_guard lock(mutex_);
  const std::optional<std::size_t> index = index_of(task);
  if (!index) return;
  set_state(entries_[*index], State::kGone);
  if (holder_ == index) {
    hand_on(index);
  } else {
    turn_changed_.notify_all();
  }
}

void Turns::before_access() {
  ProgramTask* task = ProgramTask::current();
  if (task != nullptr && ProgramTask::current_role() == ProgramTask::Role::kMainRoutine) pass(*task);
}

}  // namespace qx9
