/*
 * Keeps armed deadlines as atomic slot states and runs their callbacks from one thread. Arming
 * stores a due time and wakes the thread only if that is earlier than its planned wake; the thread
 * scans the slots, claims a due one by moving it to firing, calls it unlocked, then marks it
 * fired. Disarming competes for the same state, so one side wins. The mutex guards the slot list,
 * the holds and the poke count, and a hold makes the scan pass over an owner's slots until
 * resuming shifts them.
 */
#include "qx9/http/deadline_watch.h"

#include <algorithm>
#include <limits>

namespace qx9 {
namespace {

constexpr DeadlineWatch::Clock::rep kNever = std::numeric_limits<DeadlineWatch::Clock::rep>::max();

DeadlineWatch::Clock::rep now_count() { return DeadlineWatch::Clock::now().time_since_epoch().count(); }

thread_local DeadlineWatch::Slot* current_call_slot = nullptr;

}  // namespace

DeadlineWatch::Slot::Slot(DeadlineWatch& watch, Callback on_due, void* context)
    : watch_(watch), on_due_(on_due), context_(context) {
  watch_.add(*this);
}

// The disarm comes first, so that a callback running on the watch's thread ends before another
// thread takes the slot away.
DeadlineWatch::Slot::~Slot() {
  disarm();
  watch_.remove(*this);
}

void DeadlineWatch::Slot::arm(Clock::time_point due) {
  // Above the three states whatever the clock says.
  const Clock::rep count = std::max(due.time_since_epoch().count(), kFired + 1);
  // A hold that begins after this look began after the caller took its time.
  if (watch_.holding_.load() != 0) note_change();
  // Stored before next_wake_ is read, while run() stores next_wake_ before its second scan: either
  // this sees the new wake time and pokes, or that scan sees this slot.
  state_.store(count);
  if (count < watch_.next_wake_.load()) watch_.poke(count);
}

bool DeadlineWatch::Slot::disarm() {
  Clock::rep state = state_.load();
  while (state > kFired) {
    // A failed exchange reloads state, so a deadline that fires or is re-armed meanwhile is judged
    // by its new value.
    if (state_.compare_exchange_weak(state, kIdle)) return true;
  }
  if (state == kIdle) return true;
  // A callback that lets go of its own slot does not wait for itself.
  if (state == kFiring && std::this_thread::get_id() != watch_.thread_.get_id()) {
    std::unique_lock lock(watch_.mutex_);
    watch_.fired_.wait(lock, [this] { return state_.load() != kFiring; });
  }
  return false;
}

void DeadlineWatch::Slot::set_owner(const void* owner) {
  if (watch_.holding_.load() != 0) note_change();
  // The release pairs with the acquire in resume(), which then also sees the change time noted
  // above.
  owner_.store(owner, std::memory_order_release);
}

void DeadlineWatch::Slot::note_change() { changed_in_hold_.store(now_count(), std::memory_order_relaxed); }

DeadlineWatch& DeadlineWatch::shared() {
  // Never destroyed: a handler left running at the process's end may still use it.
  static DeadlineWatch* const watch = new DeadlineWatch;
  return *watch;
}

// thread_ is declared last, so the members run() uses are built before it starts.
DeadlineWatch::DeadlineWatch() : thread_([this] { run(); }) {}

DeadlineWatch::~DeadlineWatch() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // The waits test only pokes_, so clearing running_ alone would leave the thread asleep and the
    // join stuck.
    ++pokes_;
  }
  wakeup_.notify_all();
  thread_.join();
}

void DeadlineWatch::add(Slot& slot) {
  std::lock_guard lock(mutex_);
  slots_.push_back(&slot);
}

void DeadlineWatch::remove(Slot& slot) {
  std::lock_guard lock(mutex_);
  std::erase(slots_, &slot);
}

void DeadlineWatch::poke(Clock::rep due) {
  {
    std::lock_guard lock(mutex_);
    ++pokes_;
    // Lowered at once, so that later arms due no earlier need not poke.
    if (due < next_wake_.load()) next_wake_.store(due);
  }
  wakeup_.notify_one();
}

std::vector<DeadlineWatch::Held>::iterator DeadlineWatch::hold_of(const void* owner) {
  return std::find_if(held_.begin(), held_.end(), [owner](const Held& held) { return held.owner == owner; });
}

void DeadlineWatch::hold(const void* owner) {
  std::lock_guard lock(mutex_);
  const auto held = hold_of(owner);
  if (held != held_.end()) {
    // Holds of one owner nest: the start stays that of the first, and only the last resume moves
    // the deadlines.
    ++held->times;
    return;
  }
  held_.push_back({owner, 0, 1});
  holding_.store(held_.size());
  // After the count: an arm that saw no hold was timed before this.
  held_.back().since = now_count();
}

void DeadlineWatch::resume(const void* owner) {
  {
    std::lock_guard lock(mutex_);
    const auto held = hold_of(owner);
    if (held == held_.end() || --held->times != 0) return;
    const Clock::rep since = held->since;
    held_.erase(held);
    holding_.store(held_.size());
    const Clock::rep now = now_count();
    for (Slot* slot : slots_) {
      if (slot->owner_.load(std::memory_order_acquire) != owner) continue;
      Clock::rep state = slot->state_.load();
      while (state > kFired) {
        const Clock::rep from = std::max(since, slot->changed_in_hold_.load(std::memory_order_relaxed));
        // Held since 400 and resumed at 700, a deadline of 1000 becomes 1300; if the slot was
        // armed at 600, it moves by 100 only. A re-arm between load and exchange makes the loop
        // compute again.
        if (slot->state_.compare_exchange_weak(state, state + (now - std::min(from, now)))) break;
      }
    }
    // The scan left held slots out of the earliest time, so the thread must look again.
    ++pokes_;
  }
  wakeup_.notify_one();
}

DeadlineWatch::Slot* DeadlineWatch::current_call() { return current_call_slot; }

DeadlineWatch::CallScope::CallScope(Slot& slot) : previous_(current_call_slot) { current_call_slot = &slot; }

DeadlineWatch::CallScope::~CallScope() { current_call_slot = previous_; }

DeadlineWatch::Clock::rep DeadlineWatch::fire_due(std::unique_lock<std::mutex>& lock) {
  while (true) {
    const Clock::rep now = now_count();
    Clock::rep earliest = kNever;
    Slot* due = nullptr;
    for (Slot* slot : slots_) {
      const Clock::rep state = slot->state_.load();
      if (state <= kFired) continue;
      const void* owner = slot->owner_.load(std::memory_order_relaxed);
      if (owner != nullptr && hold_of(owner) != held_.end()) continue;
      if (state <= now) {
        Clock::rep expected = state;
        if (slot->state_.compare_exchange_strong(expected, kFiring)) {
          due = slot;
          break;
        }
      }
      // A slot that slipped away from the exchange still counts here with its old time, which
      // costs one early wake at most.
      earliest = std::min(earliest, state);
    }
    if (due == nullptr) return earliest;
    // Unlocked: the callback may register slots of its own.
    lock.unlock();
    due->on_due_(due->context_);
    lock.lock();
    // Set under the mutex that disarm() waits with, so its wakeup cannot be missed. The scan then
    // starts over, as the callback may have changed the list.
    due->state_.store(kFired);
    fired_.notify_all();
  }
}

void DeadlineWatch::run() {
  std::unique_lock lock(mutex_);
  while (running_) {
    // Copied before the scans, which unlock around callbacks: a poke arriving then makes the wait
    // below return at once.
    const std::uint64_t pokes = pokes_;
    Clock::rep earliest = fire_due(lock);
    // Seen by every arm from here on; an arm that came before this store is
    // found by the second look.
    next_wake_.store(earliest);
    if (Clock::rep again = fire_due(lock); again != earliest) {
      earliest = std::min(earliest, again);
      next_wake_.store(earliest);
    }
    const auto until = earliest == kNever ? Clock::time_point::max() : Clock::time_point(Clock::duration(earliest));
    if (until == Clock::time_point::max()) {
      wakeup_.wait(lock, [&] { return pokes_ != pokes; });
    } else {
      wakeup_.wait_until(lock, until, [&] { return pokes_ != pokes; });
    }
  }
}

}  // namespace qx9
