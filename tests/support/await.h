// Waiting in a test for what another thread does, without a sleep and with a
// bound: a condition that never comes fails the test with what was awaited, in
// place of a hang until ctest's timeout.
//
// The waiter blocks and takes no CPU from the threads it waits for, which on a
// machine of two CPUs may be all they have: it looks again whenever the test's
// own sinks (the consoles and diagnostics a fixture keeps) hear something, and
// every millisecond for what they do not hear.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace qx9::testing {

inline constexpr std::chrono::seconds kAwaitBound{10};

// What the test's sinks heard, for those who wait on it.
class Heard {
 public:
  // Something the awaited threads did was heard: whoever waits looks again.
  static void something() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  // Whether `condition` came before `bound`; it is asked outside any lock.
  template <typename Condition>
  static bool await_until(Condition&& condition, std::chrono::steady_clock::time_point bound) {
    constexpr std::chrono::milliseconds kLookAgain{1};
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        seen = generation_;
      }
      if (condition()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= bound) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, std::min(bound, now + kLookAgain), [&] { return generation_ != seen; });
    }
  }

 private:
  inline static std::mutex mutex_;
  inline static std::condition_variable changed_;
  inline static std::uint64_t generation_ = 0;
};

template <typename Condition>
bool await_that(Condition&& condition, std::string_view what) {
  if (Heard::await_until(condition, std::chrono::steady_clock::now() + kAwaitBound)) return true;
  ADD_FAILURE() << "waited " << kAwaitBound.count() << " s in vain until " << what;
  return false;
}

}  // namespace qx9::testing
