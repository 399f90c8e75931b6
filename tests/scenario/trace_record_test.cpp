/*
 * Checks that a trace record keeps port accesses for longer than the tap they pass through.
 * Accesses on the bus reach the tap, take moves them into the record, and since gives the window
 * from an earlier position, with a count of what was lost.
 */
#include "qx9/scenario/trace_record.h"

#include <gtest/gtest.h>

#include "qx9/machine/diagnostics.h"

namespace qx9::scenario {
namespace {

class TraceRecordTest : public ::testing::Test {
 protected:
  TraceRecordTest() { tap_.attach(bus_); }
  // Each a value of its own, so no two make one run of identical accesses.
  void writes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bus_.out8(0x100, static_cast<std::uint8_t>(i % 2 == 0 ? 0x55 : 0xAA));
  }
  Diagnostics diagnostics_{[](std::string_view) {}};
  PortBus bus_{diagnostics_};
  MachineTap tap_;
  TraceRecord record_;
};

// The accesses are one tick apart from tick 0, so the 3000 writes end at 2999 and the wait of 5000
// puts the first read at 8000. The 1500 reads are alike, yet each keeps its own time, up to 9499,
// and the last write is at 9500.
TEST_F(TraceRecordTest, KeepsEveryAccessInTimeABusyPollAsEachOfItsReadsAndAWindowFromAnyPlace) {
  writes(3000);
  record_.take(tap_, bus_);
  const std::size_t mark = record_.position();
  bus_.advance(5000);  // a wait: time passes, nothing is lost
  for (int poll = 0; poll < 1500; ++poll) bus_.in8(0x102);
  writes(1);
  record_.take(tap_, bus_);
  EXPECT_EQ(record_.position(), 4501u);
  const TraceRecord::Window whole = record_.since(0), after = record_.since(mark);
  EXPECT_EQ(whole.lost, 0u);
  EXPECT_EQ(whole.accesses.size(), 4501u);
  EXPECT_EQ(after.lost, 0u);
  ASSERT_EQ(after.accesses.size(), 1501u);
  EXPECT_EQ(after.accesses[0], (PortAccess{8000, 0x102, 0xFF, PortAccessKind::kIn8}));
  EXPECT_EQ(after.accesses[1499], (PortAccess{9499, 0x102, 0xFF, PortAccessKind::kIn8}));
  EXPECT_EQ(after.accesses[1500], (PortAccess{9500, 0x100, 0x55, PortAccessKind::kOut8}));
}

TEST_F(TraceRecordTest, AWindowOverEventsTheTapLetGoSaysSoAndOneAfterThemDoesNot) {
  writes(10);
  record_.take(tap_, bus_);
  const std::size_t mark = record_.position();
  // More than the tap holds between two takes, so its earliest events are gone before the record
  // sees them.
  writes(MachineTap::kCapacity + 3);
  record_.take(tap_, bus_);
  EXPECT_GT(record_.since(0).lost, 0u);
  EXPECT_GT(record_.since(mark).lost, 0u);
  writes(1);
  // Read before take, so the position is still the end of what the record holds and the one new
  // write falls after it.
  const std::size_t after = record_.position();
  record_.take(tap_, bus_);
  EXPECT_EQ(record_.since(after).lost, 0u);
  EXPECT_EQ(record_.since(after).accesses.size(), 1u);
}

// Here the overflow comes before the first take, so the record has no earlier events to compare
// with.
TEST_F(TraceRecordTest, AStartUpLongerThanTheTapKeepsIsKnownLost) {
  writes(MachineTap::kCapacity + 7);
  record_.take(tap_, bus_);
  EXPECT_GT(record_.since(0).lost, 0u);
}

}  // namespace
}  // namespace qx9::scenario
