// The machine's one lock. It is held for one port access or one back-door call,
// tens of nanoseconds, and taken millions of times a second by a program that
// polls a device: a waiter spins a moment, then yields its CPU (to the holder,
// on a small host), and letting go is a single store. A sleeping mutex costs a
// program two atomic operations and two calls per access for waits that never
// come.
#pragma once

#include <atomic>
#include <thread>

namespace qx9 {

class MachineLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins >= kSpins) std::this_thread::yield();
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpins = 100;
  std::atomic<bool> locked_{false};
};

}  // namespace qx9
