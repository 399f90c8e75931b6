/*
 * Slow paths of the lock: a waiter spins first, then sleeps in the kernel until unlock() frees the
 * word and wakes a sleeper.
 */
#include "qx9/os/call_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qx9 {
namespace {

constexpr int kSpins = 200;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

}  // namespace

bool CallLock::spin() {
  for (int spin = 0; spin < kSpins; ++spin) {
    std::uint32_t expected = kFree;
    // The plain load spares the costlier exchange while the lock is taken.
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kTaken, std::memory_order_acquire))
      return true;
    pause();
  }
  return false;
}

// FUTEX_WAIT sleeps only while the word still holds kTakenWithSleepers, so an unlock just before
// it is not missed.
void CallLock::lock_contended() {
  if (spin()) return;
  // From here on whoever unlocks must wake us.
  while (state_.exchange(kTakenWithSleepers, std::memory_order_acquire) != kFree)
    futex(state_, FUTEX_WAIT, kTakenWithSleepers);
}

void CallLock::wake_one() { futex(state_, FUTEX_WAKE, 1); }

}  // namespace qx9
