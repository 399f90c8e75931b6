#include "qx9/machine/port_bus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/captured_diagnostics.h"

namespace qx9 {
namespace {

// Remembers writes; reads answer the last byte written to that port.
class Scratch : public PortDevice {
 public:
  explicit Scratch(const PortBus& bus) : bus_(bus) {}
  std::uint8_t read(std::uint16_t port, BusTime now) override {
    reads.push_back(now);
    tasks.push_back(bus_.accessing_task());
    return memory[port];
  }
  void write(std::uint16_t port, std::uint8_t value, BusTime) override {
    tasks.push_back(bus_.accessing_task());
    memory[port] = value;
  }
  std::map<std::uint16_t, std::uint8_t> memory;
  std::vector<BusTime> reads;
  std::vector<BusTask> tasks;  // the task each access was made for, as the device sees it

 private:
  const PortBus& bus_;
};

// Notes each access as the bus tells it; asks for a wake at the first.
class Noted : public AccessTap {
 public:
  void accessed(const PortAccess& access, BusTask task) override {
    accesses.push_back(access);
    tasks.push_back(task);
    if (accesses.size() == 1) wake_due_ = true;
  }
  void wake_readers() override { ++wakes; }
  std::vector<PortAccess> accesses;
  std::vector<BusTask> tasks;
  int wakes = 0;
};

class PortBusTest : public ::testing::Test {
 protected:
  testing::Said said;
  PortBus bus{said.diagnostics};
  Scratch device{bus};
};

TEST_F(PortBusTest, EachAccessIsNotedWithItsTaskAndTakesOneMicrosecond) {
  Noted noted;
  bus.attach(0x100, 0x101, device);
  bus.attach_tap(noted);
  bus.out8(0x100, 0x5A, 7);
  EXPECT_EQ(bus.in8(0x100, 8), 0x5A);
  EXPECT_EQ(bus.in16(0x101), 0xFF00);
  const std::vector<PortAccess> want{{0, 0x100, 0x5A, PortAccessKind::kOut8},
                                     {1, 0x100, 0x5A, PortAccessKind::kIn8},
                                     {2, 0x101, 0xFF00, PortAccessKind::kIn16}};
  EXPECT_EQ(noted.accesses, want);
  EXPECT_EQ(noted.tasks, (std::vector<BusTask>{7, 8, kNoTask}));
  EXPECT_EQ(device.tasks, (std::vector<BusTask>{7, 8, kNoTask}));
  EXPECT_EQ(noted.wakes, 1) << "the readers are woken once the lock is let go, once";
  EXPECT_EQ(device.reads, (std::vector<BusTime>{1, 2}));
  EXPECT_EQ(bus.now(), 3u);
  EXPECT_TRUE(said.lines().empty());
}

TEST_F(PortBusTest, AdvancingToATimeAlreadyPassedKeepsTheTime) {
  bus.advance_to(10);
  EXPECT_EQ(bus.now(), 10u);
  bus.advance_to(4);
  EXPECT_EQ(bus.now(), 10u) << "two waits that end at once move the bus once";
  bus.advance(5);
  EXPECT_EQ(bus.now(), 15u);
}

TEST_F(PortBusTest, UnclaimedPortIsOpenBusAndSaidOnce) {
  EXPECT_EQ(bus.in8(0x300), 0xFF);
  bus.out8(0x300, 1);
  // The write to the same port adds no second line.
  EXPECT_EQ(said.lines(), (std::vector<std::string>{"qx9: read of port 0x300: no device answers there"}));
}

TEST_F(PortBusTest, GatedRangeIsDecodedOnlyAfterItsChipSelect) {
  bus.attach(0x600, 0x600, device, 0x40);
  bus.out8(0x600, 0x12);
  // The write of 0x12 never reached the device, and the read gets the open bus value.
  EXPECT_EQ(bus.in8(0x600), 0xFF);
  EXPECT_EQ(said.lines().size(), 1u);
  bus.enable_chip_selects(0x40);
  bus.out8(0x600, 0x34);
  EXPECT_EQ(bus.in8(0x600), 0x34);
  EXPECT_EQ(device.memory.at(0x600), 0x34);
  EXPECT_EQ(said.lines().size(), 1u);
}

TEST_F(PortBusTest, OverlappingClaimIsRefused) {
  bus.attach(0x100, 0x103, device);
  Scratch other{bus};
  EXPECT_THROW(bus.attach(0x103, 0x104, other), std::invalid_argument);
}

}  // namespace
}  // namespace qx9
