/*
 * Drives the port bus and the boards directly, without a program, and checks the stream of events
 * that the tap makes of it: accesses, changes of the latches, the EVK7 and the LCD, and the LCD's
 * glass when a task's burst ends. The fixture keeps a position in that stream, and each look at it
 * returns what came since the last one. Expected times follow from the bus clock, which moves on
 * by one microsecond with each access and otherwise only when a test advances it. The last tests
 * go past the capacity of the log and of the event store, and run two threads at once.
 */
#include "qx9/boards/machine_tap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "qx9/boards/boards.h"
#include "qx9/machine/port_bus.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9 {

// These operators stand in qx9 and not in the unnamed namespace below, so that argument-dependent
// lookup finds them from inside std::vector, std::variant and GoogleTest.
bool operator==(const TappedAccess& a, const TappedAccess& b) {
  return a.port == b.port && a.value == b.value && a.kind == b.kind && a.repeats == b.repeats;
}
// The event tells only that something changed, so any two are equal; its time and task are
// compared in MachineEvent.
bool operator==(const LcdChanged&, const LcdChanged&) { return true; }
bool operator==(const LcdShown& a, const LcdShown& b) { return a.rows == b.rows; }
bool operator==(const MachineEvent& a, const MachineEvent& b) {
  return a.time == b.time && a.task == b.task && a.what == b.what;
}

void PrintTo(const MachineEvent& event, std::ostream* out) {
  *out << "at " << event.time << " by " << event.task << ": ";
  // Bytes go out through int{...} because a stream would print a std::uint8_t as a character.
  if (const auto* access = std::get_if<TappedAccess>(&event.what)) {
    *out << access_name(access->kind) << " " << access->port << " " << access->value << " x" << access->repeats;
  } else if (const auto* latches = std::get_if<LatchesState>(&event.what)) {
    *out << "latches " << int{latches->values[0]} << " " << int{latches->values[1]};
  } else if (const auto* evk7 = std::get_if<Evk7State>(&event.what)) {
    *out << "EVK7 latch " << int{evk7->latch} << " driven " << int{evk7->driven} << "/" << int{evk7->driven_levels}
         << " levels " << int{evk7->levels};
  } else if (std::holds_alternative<LcdChanged>(event.what)) {
    *out << "LCD changed";
  } else {
    // The last alternative left; for any other, std::get would throw.
    const auto lines = std::get<LcdShown>(event.what).lines();
    *out << "LCD shows |" << lines[0] << "|" << lines[1] << "|";
  }
}

namespace {

constexpr BusTask kTaskA = 0xA;
constexpr BusTask kTaskB = 0xB;

class MachineTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boards.attach(bus);
    bus.enable_chip_selects(Evk7Port::kChipSelect);
    // Taken after the set-up, so that no test sees an event the set-up itself may have made.
    from = boards.mark().next;
  }
  // The events since the last look, in the order the machine made them.
  std::vector<MachineEvent> events() {
    std::vector<MachineEvent> seen;
    const std::uint64_t next = boards.mark().next;
    // Moves the fixture's own position, so an event is returned once. value() throws for an event
    // already overwritten, hence a test that makes more events than the tap holds cannot use this.
    for (; from < next; ++from) seen.push_back(boards.tap().event(from).value());
    return seen;
  }
  // The same without the accesses.
  std::vector<MachineEvent> changes() {
    // Takes the accesses out of the stream as well: a later call of events() does not bring them
    // back.
    std::vector<MachineEvent> seen = events();
    std::erase_if(seen, [](const MachineEvent& e) { return std::holds_alternative<TappedAccess>(e.what); });
    return seen;
  }
  static MachineEvent access(BusTime time, PortAccessKind kind, std::uint16_t port, std::uint16_t value,
                             std::uint32_t repeats = 1, BusTask task = kNoTask) {
    return {time, task, TappedAccess{port, value, kind, repeats}};
  }
  static MachineEvent latches(BusTime time, std::uint8_t first, std::uint8_t second) {
    return {time, kNoTask, LatchesState{{first, second}}};
  }
  static MachineEvent evk7(BusTime time, std::uint8_t latch, std::uint8_t driven, std::uint8_t driven_levels,
                           std::uint8_t levels) {
    return {time, kNoTask, Evk7State{latch, driven, driven_levels, levels}};
  }
  static MachineEvent shown(BusTime time, BusTask task, const char* top, const char* bottom) {
    LcdShown shown;
    // Both texts need at least kVisibleColumns characters, padded with blanks, because the loop
    // does not stop at a terminator.
    for (std::size_t i = 0; i < LcdState::kVisibleColumns; ++i) {
      shown.rows[0][i] = top[i];
      shown.rows[1][i] = bottom[i];
    }
    return {time, task, shown};
  }

  // Members are built in this order and destroyed in reverse: the bus takes its diagnostics from
  // this one, so it has to come first.
  testing::Said said;
  PortBus bus{said.diagnostics};
  Boards boards;
  std::uint64_t from = 0;
};

TEST_F(MachineTapTest, EachAccessIsAnEventAfterTheChangeItMade) {
  // One write makes two events with the same time and task, first the new latch state and then the
  // access. A reader who meets the access therefore already knows its effect.
  bus.out8(0x101, 0xFF, kTaskA);
  bus.in8(0x101, kTaskB);
  EXPECT_EQ(events(), (std::vector<MachineEvent>{{0, kTaskA, LatchesState{{0x00, 0xFF}}},
                                                 access(0, PortAccessKind::kOut8, 0x101, 0xFF, 1, kTaskA),
                                                 access(1, PortAccessKind::kIn8, 0x101, 0xFF, 1, kTaskB)}));
}

TEST_F(MachineTapTest, EachLatchWriteThatChangesABitIsAChange) {
  bus.out8(0x101, 0xFF);
  bus.out8(0x101, 0x00);  // a pulse: two changes, one microsecond apart
  bus.out8(0x101, 0x00);  // the same byte again changes nothing
  // The time is 3 because the write without effect before it took its microsecond too.
  bus.out8(0x100, 0x81);
  EXPECT_EQ(changes(), (std::vector<MachineEvent>{latches(0, 0x00, 0xFF), latches(1, 0x00, 0x00),
                                                  latches(3, 0x81, 0x00)}));
}

TEST_F(MachineTapTest, EachChangeOfTheEvk7LatchDriveOrLevelsIsAChangeAtBusTime) {
  bus.out8(0x600, 0x01);
  bus.out8(0x600, 0x01);                // unchanged
  // Counts as a change although the level stays 1, since the set of driven pins is part of the
  // state. Driving takes no bus time, so this, the drive of pin 3 and the next write all carry
  // time 2.
  boards.evk7().drive_input(0, true);  // driven, at the level the latch gives
  boards.evk7().drive_input(0, true);  // unchanged
  boards.evk7().drive_input(3, true);
  bus.out8(0x600, 0x00);  // pin 0 stays held high
  // With the latch at 0, pin 0 falls once it is released: the levels go from 0x09 to 0x08, which
  // pin 3 still holds.
  boards.evk7().release_input(0);
  boards.evk7().release_input(0);  // unchanged
  EXPECT_EQ(changes(), (std::vector<MachineEvent>{evk7(0, 0x01, 0x00, 0x00, 0x01), evk7(2, 0x01, 0x01, 0x01, 0x01),
                                                  evk7(2, 0x01, 0x09, 0x09, 0x09), evk7(2, 0x00, 0x09, 0x09, 0x09),
                                                  evk7(3, 0x00, 0x08, 0x08, 0x08)}));
}

struct LcdCase {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;  // each at its own microsecond
  // Counts changes of the display's state, not only of its characters: 0xC5 and 0x14 just move the
  // cursor and make two. Sending the same display control or line mode again adds none.
  std::size_t changes;
};

class LcdChangeTest : public MachineTapTest, public ::testing::WithParamInterface<LcdCase> {};

TEST_P(LcdChangeTest, EachWriteThatChangesWhatIsSeenIsOneChange) {
  for (const auto& [port, value] : GetParam().writes) {
    bus.out8(port, value);
    // Without the wait, the next write would meet a busy display and be lost, which is itself a
    // change and would spoil the count.
    bus.advance(Hd44780::kHomeTime);  // never busy for the next one
  }
  const std::vector<MachineEvent> heard = changes();
  EXPECT_EQ(heard.size(), GetParam().changes);
  for (const MachineEvent& event : heard) EXPECT_TRUE(std::holds_alternative<LcdChanged>(event.what));
  // The mark carries the display's state along with the position, and the two have to agree once
  // all events are read.
  EXPECT_EQ(boards.mark().lcd, boards.lcd().state());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LcdChangeTest,
    ::testing::Values(LcdCase{"DisplayOn", {{0x102, 0x0C}}, 1},
                      LcdCase{"SameDisplayControlTwice", {{0x102, 0x0C}, {0x102, 0x0C}}, 1},
                      LcdCase{"EntryModeShowsNothing", {{0x102, 0x06}}, 0},
                      LcdCase{"ClearOfABlankDisplayAtHome", {{0x102, 0x01}}, 0},
                      LcdCase{"DataWrites", {{0x103, 'H'}, {0x103, 'i'}}, 2},
                      LcdCase{"CursorMoves", {{0x102, 0xC5}, {0x102, 0x14}}, 2},
                      LcdCase{"CgramGlyphRow", {{0x102, 0x48}, {0x103, 0x1F}}, 2},
                      LcdCase{"DisplayShift", {{0x102, 0x18}}, 1},
                      LcdCase{"TwoLineMode", {{0x102, 0x38}, {0x102, 0x38}}, 1}),
    [](const ::testing::TestParamInfo<LcdCase>& tested) { return std::string(tested.param.name); });

TEST_F(MachineTapTest, AWriteLostWhileTheLcdIsBusyIsAChangeOfItsViolations) {
  bus.out8(Hd44780::kDataPort, 'A');
  bus.in8(Hd44780::kInstructionPort);  // a status read changes nothing
  // Written at time 2, while the display still works on the A. The byte is dropped, but the count
  // of violations goes up and that alone makes the second event.
  bus.out8(Hd44780::kDataPort, 'B');
  EXPECT_EQ(changes(), (std::vector<MachineEvent>{{0, kNoTask, LcdChanged{}}, {2, kNoTask, LcdChanged{}}}));
  EXPECT_EQ(boards.mark().lcd.violations, 1u);
}

TEST_F(MachineTapTest, ARunOfIdenticalAccessesIsOneEventWithItsCount) {
  // Accesses join a run only if task, port, kind and value are the same and no time passes between
  // them. The event keeps the time of the first: 40 reads from 0 to 39, then the other task's run
  // at 40.
  for (int i = 0; i < 40; ++i) bus.in8(Hd44780::kInstructionPort, kTaskA);  // a busy poll
  bus.in8(Hd44780::kInstructionPort, kTaskB);                               // another task's
  bus.in8(Hd44780::kInstructionPort, kTaskB);
  // The clock goes from 42 to 47, and this gap is enough to start a new event for an otherwise
  // identical read.
  bus.advance(5);
  bus.in8(Hd44780::kInstructionPort, kTaskB);  // a while later
  // The latch already holds 0x00, so neither write makes a change event that would split the run
  // of two.
  bus.out8(0x100, 0x00);
  bus.out8(0x100, 0x00);
  EXPECT_EQ(events(), (std::vector<MachineEvent>{access(0, PortAccessKind::kIn8, 0x102, 0x00, 40, kTaskA),
                                                 access(40, PortAccessKind::kIn8, 0x102, 0x00, 2, kTaskB),
                                                 access(47, PortAccessKind::kIn8, 0x102, 0x00, 1, kTaskB),
                                                 access(48, PortAccessKind::kOut8, 0x100, 0x00, 2)}));
  EXPECT_EQ(boards.tap().accesses().size(), 45u) << "the log gives each access of a run";
}

TEST_F(MachineTapTest, ATasksBurstEndShowsTheGlassOnlyIfThatTaskChangedIt) {
  bus.out8(Hd44780::kInstructionPort, 0x0C, kTaskA);  // display on
  bus.advance(Hd44780::kHomeTime);
  bus.out8(Hd44780::kDataPort, 'Z', kTaskA);
  bus.advance(Hd44780::kHomeTime);
  // Must add no event: the glass was changed by the other task, whose burst is still open.
  boards.burst_ended(kTaskB);  // another program's service call ends nothing of A's
  bus.out8(Hd44780::kDataPort, 'Q', kTaskA);
  boards.burst_ended(kTaskA);
  boards.burst_ended(kTaskA);  // nothing written since
  // Ending a burst takes no bus time, so this is also the time of the glass event: the Q went out
  // at 3042 and the clock stands at 3043.
  const BusTime end = bus.now();
  EXPECT_EQ(changes(), (std::vector<MachineEvent>{{0, kTaskA, LcdChanged{}},
                                                  {1521, kTaskA, LcdChanged{}},
                                                  {3042, kTaskA, LcdChanged{}},
                                                  shown(end, kTaskA, "ZQ              ", "                ")}));
}

TEST_F(MachineTapTest, TheLogKeepsTheNewestAccessesSinceItWasLastForgotten) {
  bus.out8(0x100, 0x01);
  boards.tap().forget_accesses();
  EXPECT_EQ(boards.tap().accesses(), std::vector<PortAccess>{});
  // The forgotten write took time 0, so these run from 1 to kLogCapacity + 3. The log drops the
  // oldest three, which leaves 4 as its first time.
  for (std::size_t i = 0; i < MachineTap::kLogCapacity + 3; ++i) bus.out8(0x100, static_cast<std::uint8_t>(i));
  const std::vector<PortAccess> log = boards.tap().accesses();
  ASSERT_EQ(log.size(), MachineTap::kLogCapacity);
  EXPECT_EQ(log.front().time, 4u);
  EXPECT_EQ(log.back().time, MachineTap::kLogCapacity + 3);
}

TEST_F(MachineTapTest, AReaderThatWasOvertakenIsToldTheEventIsGone) {
  const std::uint64_t first = from;
  // Alternating values keep the writes from joining into one run, so each makes at least one event
  // and together they exceed kCapacity.
  for (std::size_t i = 0; i <= MachineTap::kCapacity; ++i) bus.out8(0x100, static_cast<std::uint8_t>(i % 2));
  const MachineMark mark = boards.mark();
  EXPECT_FALSE(boards.tap().event(first).has_value());
  // The oldest event still held lies exactly kCapacity before the next one to be made.
  EXPECT_TRUE(boards.tap().event(mark.next - MachineTap::kCapacity).has_value());
  EXPECT_EQ(mark.latches.values[0], 0x00);
}

// A program's accesses and a back door's drives on two threads at once: every
// observer sees the events in the order of their time stamps.
TEST_F(MachineTapTest, TimeNeverRunsBackwardsBetweenTheBusAndItsBackDoors) {
  constexpr int kRounds = 20000;
  std::thread program([&] {
    for (int i = 0; i < kRounds; ++i) bus.out8(Evk7Port::kPort, static_cast<std::uint8_t>(i), kTaskA);
  });
  // Pins repeat every 8 rounds and the high level every 3, so each pin is driven high on one visit
  // in three and its level keeps changing.
  for (int i = 0; i < kRounds; ++i) boards.evk7().drive_input(i % 8, i % 3 == 0);
  // Joined before events() is called, since the end of the stream is read once and later events
  // would be left out. All events of both threads have to fit in the tap, or value() would throw.
  program.join();
  BusTime last = 0;
  std::size_t back_door_changes = 0;
  for (const MachineEvent& event : events()) {
    ASSERT_GE(event.time, last);
    last = event.time;
    // Only the drives carry kNoTask, as the program thread passes kTaskA. The sum shows that the
    // back door did add events; otherwise the order of a single thread would be all that was
    // tested.
    back_door_changes += event.task == kNoTask;
  }
  EXPECT_GT(back_door_changes, 0u);
}

}  // namespace
}  // namespace qx9
