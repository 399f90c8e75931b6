// One CGI call at a time per program, without a blocking hand-off: taking a free
// lock is one atomic exchange, a short wait spins, and only a long one sleeps on a
// futex (three states: free, taken, taken with sleepers), so the web server's
// threads do not trade context switches over a call that lasts microseconds.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx9 {

class CallLock {
 public:
  void lock() {
    if (!try_lock()) lock_contended();
  }
  bool try_lock() {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire);
  }
  // try_lock, spinning a little while a call lasts: never sleeps.
  bool try_lock_spinning() { return try_lock() || spin(); }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kTakenWithSleepers) wake_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0, kTaken = 1, kTakenWithSleepers = 2;
  void lock_contended();
  bool spin();
  void wake_one();

  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace qx9
