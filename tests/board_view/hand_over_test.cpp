/*
 * Puts items into a bounded queue and takes them out in batches, checking that a full queue loses
 * its oldest items, that a close ends a long wait, and that a deadline already reached ends it at
 * once.
 */
#include "qx9/board_view/hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qx9 {
namespace {

TEST(HandOverTest, PastItsCapacityTheOldestAreDroppedAndCounted) {
  HandOver<int> queue(3);
  // 1 and 2 make room for 4 and 5, hence a count of 2; taking also resets that count.
  for (int i = 1; i <= 5; ++i) queue.put(i);
  const auto taken = queue.take_now();
  EXPECT_EQ(taken.items, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(taken.dropped, 2u);
  EXPECT_FALSE(taken.closed);
  const auto none = queue.take_now();
  EXPECT_EQ(none.items, std::vector<int>{});
  EXPECT_EQ(none.dropped, 0u);
}

TEST(HandOverTest, ATakerAtItsOwnPaceWaitsForTheCloseNotForAPut) {
  HandOver<int> queue(8, WakeTaker::kNever);
  std::thread putter([&] {
    queue.put(1);
    queue.put(2);
    queue.close();
  });
  // Far in the future: only the close ends the wait, with all that came before it.
  const auto taken = queue.take_at(std::chrono::steady_clock::now() + std::chrono::hours(1));
  putter.join();
  EXPECT_EQ(taken.items, (std::vector<int>{1, 2}));
  EXPECT_TRUE(taken.closed);
}

TEST(HandOverTest, ATakerAtItsOwnPaceTakesWhatCameByTheDeadline) {
  HandOver<int> queue(8, WakeTaker::kNever);
  queue.put(7);
  // The deadline has already come, so the take returns what is there without needing a close.
  const auto taken = queue.take_at(std::chrono::steady_clock::now());
  EXPECT_EQ(taken.items, std::vector<int>{7});
  EXPECT_FALSE(taken.closed);
}

}  // namespace
}  // namespace qx9
