#include "qx9/machine/event_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace qx9 {
namespace {

// Its words agree with each other, so a torn copy shows.
struct Stamp {
  std::uint64_t number = 0;
  std::uint64_t twice = 0;
  std::uint32_t low = 0;
  bool whole() const { return twice == 2 * number && low == static_cast<std::uint32_t>(number); }
};
Stamp stamp(std::uint64_t number) { return {number, 2 * number, static_cast<std::uint32_t>(number)}; }

TEST(EventRingTest, GivesEachEventByItsNumberUntilItIsOverwritten) {
  EventRing<Stamp> ring(8);
  for (std::uint64_t n = 0; n < 11; ++n) ring.append(stamp(n));
  EXPECT_EQ(ring.head(), 11u);
  EXPECT_FALSE(ring.read(2).has_value()) << "overwritten by event 10";
  for (std::uint64_t n = 3; n < 11; ++n) {
    const std::optional<Stamp> event = ring.read(n);
    ASSERT_TRUE(event.has_value()) << n;
    EXPECT_EQ(event->number, n);
  }
}

TEST(EventRingTest, RefusesACapacityThatIsNoPowerOfTwo) {
  EXPECT_THROW(EventRing<Stamp>(12), std::invalid_argument);
}

// A reader that chases the writer round a small ring gets every event it reads
// whole, or learns it was overwritten; never a mix of two.
TEST(EventRingTest, AReaderBesideTheWriterNeverSeesATornEvent) {
  constexpr std::uint64_t kEvents = 200000;
  EventRing<Stamp> ring(64);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t n = 0; n < kEvents; ++n) ring.append(stamp(n));
    done = true;
  });
  std::uint64_t read = 0;
  std::uint64_t lost = 0;
  for (std::uint64_t next = 0; !done || next < ring.head();) {
    const std::uint64_t head = ring.head();
    for (; next < head; ++next) {
      const std::optional<Stamp> event = ring.read(next);
      if (!event) {
        ++lost;
        continue;
      }
      ASSERT_TRUE(event->whole()) << next;
      ASSERT_EQ(event->number, next);
      ++read;
    }
  }
  writer.join();
  EXPECT_EQ(read + lost, kEvents);
  EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace qx9
