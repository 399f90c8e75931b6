// The one watcher of every call's deadline in the process: the front end's
// answer deadline (the 503), its stuck-worker bound, and the gateway's overdue
// program calls all wait here, on one thread that sleeps until the earliest of
// them, so a deadline is kept to a millisecond or so, however short.
//
// A Slot is registered once (a worker, a connection waiting for its answer, a
// program) and armed and disarmed per call from any thread, with two atomic
// operations and no lock: nothing on the request path waits here. Its callback
// runs on the watch's thread when the time armed has passed, unless disarmed
// first; disarm() says which won, and once it returns the callback has ended.
//
// A debugger that stops a program stops the clock of what that program serves:
// slots are tagged with an owner (a program), and hold(owner) ... resume(owner)
// moves their deadlines later by as long as they were held: from the hold's
// start, or from when a slot came under it (armed, or given the owner, while the
// owner was held) if that was later.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qx9 {

class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  class Slot {
   public:
    // `on_due(context)` runs on the watch's thread; it must be short and must not
    // arm or disarm this slot.
    using Callback = void (*)(void* context);
    Slot(DeadlineWatch& watch, Callback on_due, void* context);
    // Disarms and waits for a callback in progress.
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Any thread; re-arms a slot that fired or was disarmed.
    void arm(Clock::time_point due);
    // True if the callback has not run and now never will; false if it ran or is
    // running, in which case this returns once it has ended.
    bool disarm();
    // What a hold of the owner applies to (null: none).
    void set_owner(const void* owner);
    const void* owner() const { return owner_.load(std::memory_order_relaxed); }

   private:
    friend class DeadlineWatch;
    DeadlineWatch& watch_;
    Callback on_due_;
    void* context_;
    // While a hold is in force.
    void note_change();

    // kIdle, kFiring, kFired, or the due time (the clock's count, above kFired).
    std::atomic<Clock::rep> state_{0};
    std::atomic<const void*> owner_{nullptr};
    // When it was last armed or given an owner while some hold was in force: a
    // hold that began before counts for it from here.
    std::atomic<Clock::rep> changed_in_hold_{0};
  };

  // The process's watch; its thread starts with the first slot.
  static DeadlineWatch& shared();

  DeadlineWatch();
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // The deadlines of `owner`'s slots stand still until resume(owner).
  void hold(const void* owner);
  void resume(const void* owner);

  // The slot whose call this thread is serving, set by the front end around its
  // handler's call, so the handler can name the call's owner.
  static Slot* current_call();
  class CallScope {
   public:
    explicit CallScope(Slot& slot);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    Slot* previous_;
  };

 private:
  static constexpr Clock::rep kIdle = 0, kFiring = 1, kFired = 2;

  struct Held {
    const void* owner;
    Clock::rep since;  // the first hold's start
    unsigned times;    // holds of it not yet resumed
  };
  // Under the mutex.
  std::vector<Held>::iterator hold_of(const void* owner);

  void add(Slot& slot);
  void remove(Slot& slot);
  // An armed slot due before the watch means to wake: it wakes now.
  void poke(Clock::rep due);
  void run();
  // Fires what is due; the earliest due time left (max when none).
  Clock::rep fire_due(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::condition_variable fired_;
  std::vector<Slot*> slots_;
  std::vector<Held> held_;
  // held_'s size, read without the lock by every arm.
  std::atomic<std::size_t> holding_{0};
  std::uint64_t pokes_ = 0;
  bool running_ = true;
  // When the thread wakes next, as the clock's count; arms earlier than this poke it.
  std::atomic<Clock::rep> next_wake_{0};
  std::thread thread_;
};

}  // namespace qx9
