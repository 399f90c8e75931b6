#include "qx9/http/deadline_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace qx9::testing {
namespace {

using Clock = DeadlineWatch::Clock;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kBound{10};

// Counts its slot's calls; waited for with a bound.
class Fired {
 public:
  static void on_due(void* self) {
    auto& fired = *static_cast<Fired*>(self);
    std::lock_guard lock(fired.mutex_);
    ++fired.count_;
    fired.changed_.notify_all();
  }
  bool within(milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return count_ > 0; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class DeadlineWatchTest : public ::testing::Test {
 protected:
  DeadlineWatch watch_;
  Fired fired_;
  DeadlineWatch::Slot slot_{watch_, Fired::on_due, &fired_};
};

TEST_F(DeadlineWatchTest, ASlotPastItsTimeFiresOnceAndThenCannotBeDisarmed) {
  slot_.arm(Clock::now() + milliseconds(1));
  ASSERT_TRUE(fired_.within(kBound));
  EXPECT_FALSE(slot_.disarm()) << "it fired";
  EXPECT_EQ(fired_.count(), 1);
}

TEST_F(DeadlineWatchTest, ASlotDisarmedInTimeNeverFires) {
  slot_.arm(Clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(slot_.disarm());
  // Armed again far off, then once more just before: the last arm counts.
  slot_.arm(Clock::now() + milliseconds(1));
  EXPECT_TRUE(fired_.within(kBound));
  EXPECT_EQ(fired_.count(), 1);
}

TEST_F(DeadlineWatchTest, AHeldOwnersSlotWaitsUntilItIsResumed) {
  int program = 0;
  slot_.set_owner(&program);
  watch_.hold(&program);
  slot_.arm(Clock::now() - milliseconds(1));
  // Already due, and not fired: still the caller's to disarm.
  EXPECT_TRUE(slot_.disarm());
  slot_.arm(Clock::now());
  watch_.resume(&program);
  EXPECT_TRUE(fired_.within(kBound)) << "resumed, it runs on";
  EXPECT_FALSE(slot_.disarm());
}

// A request that comes while its program is already held: its slot falls under
// the hold only then, so the hold's time counts from there. Counted from any
// earlier time (from the clock's start for a new slot), its deadline would move
// out by far more than the bound.
TEST(DeadlineWatchHold, ASlotThatComesUnderAHoldLateIsMovedOnlyByTheTimeItWasHeld) {
  struct Case {
    const char* name;
    bool slot_before_hold;
  };
  for (const Case& each : {Case{"a slot made before the hold, given the owner in it", true},
                           Case{"a slot made and given the owner in the hold", false}}) {
    SCOPED_TRACE(each.name);
    DeadlineWatch watch;
    Fired fired;
    int program = 0;
    std::optional<DeadlineWatch::Slot> slot;
    if (each.slot_before_hold) {
      slot.emplace(watch, Fired::on_due, &fired);
      watch.hold(&program);
    } else {
      watch.hold(&program);
      slot.emplace(watch, Fired::on_due, &fired);
    }
    slot->arm(Clock::now() + milliseconds(1));
    slot->set_owner(&program);
    watch.resume(&program);
    EXPECT_TRUE(fired.within(kBound));
  }
}

TEST_F(DeadlineWatchTest, AnotherOwnersHoldDoesNotStopASlot) {
  int program = 0, other = 0;
  slot_.set_owner(&program);
  watch_.hold(&other);
  slot_.arm(Clock::now());
  EXPECT_TRUE(fired_.within(kBound));
  watch_.resume(&other);
}

}  // namespace
}  // namespace qx9::testing
