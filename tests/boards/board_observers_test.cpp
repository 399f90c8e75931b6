/*
 * Checks what Boards tells its observers while writes on the bus and input drives change the
 * boards. The fixture attaches the boards to a bus, a Recorder collects the callbacks, and each
 * test compares the recorded lists with the expected states and times. An observer first gets
 * three start states at the current bus time, which most tests strip before comparing. An access
 * takes one microsecond and is stamped with the time at which it began, so the first write is at 0
 * and the next at 1.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <vector>

#include "qx9/boards/boards.h"
#include "qx9/machine/port_bus.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9 {

// GoogleTest finds this by argument-dependent lookup, so it stands in qx9 and not in the unnamed
// namespace below. The bytes are widened with int{} because a stream would otherwise print a
// std::uint8_t as a character.
void PrintTo(const BoardChange& change, std::ostream* out) {
  *out << "at " << change.time << ": ";
  if (const auto* latches = std::get_if<LatchesState>(&change.state)) {
    *out << "latches " << int{latches->values[0]} << " " << int{latches->values[1]};
  } else if (const auto* evk7 = std::get_if<Evk7State>(&change.state)) {
    *out << "EVK7 latch " << int{evk7->latch} << " driven " << int{evk7->driven} << "/" << int{evk7->driven_levels}
         << " levels " << int{evk7->levels};
  } else {
    // The last alternative is taken without a test: std::get throws std::bad_variant_access if the
    // state is ever of a further type.
    const auto& lcd = std::get<LcdState>(change.state);
    const auto lines = lcd.visible_lines();
    *out << "LCD |" << lines[0] << "|" << lines[1] << "| address " << int{lcd.address} << " violations "
         << lcd.violations;
  }
}

namespace {

// Each callback and each reader takes the same lock, and the readers return copies, so a list once
// fetched does not grow when later changes arrive.
class Recorder : public BoardObserver {
 public:
  void changed(const BoardChange& change) override {
    std::lock_guard lock(mutex_);
    changes_.push_back(change);
  }
  void lcd_cycle(const LcdBusCycle& cycle) override {
    std::lock_guard lock(mutex_);
    cycles_.push_back(cycle);
  }
  void burst_ended(BusTime time) override {
    std::lock_guard lock(mutex_);
    bursts_.push_back(time);
  }
  std::vector<BoardChange> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::vector<LcdBusCycle> cycles() const {
    std::lock_guard lock(mutex_);
    return cycles_;
  }
  std::vector<BusTime> bursts() const {
    std::lock_guard lock(mutex_);
    return bursts_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<BoardChange> changes_;
  std::vector<LcdBusCycle> cycles_;
  std::vector<BusTime> bursts_;
};

class BoardObserversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boards.attach(bus);
    // Without its chip select the EVK7 port is not decoded, and writes to 0x600 would change
    // nothing.
    bus.enable_chip_selects(Evk7Port::kChipSelect);
  }
  // What the observer heard after the state it was told when it came.
  static std::vector<BoardChange> heard_after_start(const Recorder& heard) {
    std::vector<BoardChange> changes = heard.changes();
    // Drops the latches, LCD and EVK7 states that observe() sends at once. The recorder must
    // therefore have been registered, or there are no three elements to erase.
    changes.erase(changes.begin(), changes.begin() + 3);
    return changes;
  }
  static BoardChange latches(BusTime time, std::uint8_t first, std::uint8_t second) {
    return {time, LatchesState{{first, second}}};
  }
  static BoardChange evk7(BusTime time, std::uint8_t latch, std::uint8_t driven, std::uint8_t driven_levels,
                          std::uint8_t levels) {
    return {time, Evk7State{latch, driven, driven_levels, levels}};
  }

  // Members are built in the order declared: the bus takes the diagnostics of said, so said has to
  // come first.
  testing::Said said;
  PortBus bus{said.diagnostics};
  Boards boards;
  Recorder recorder;
};

TEST_F(BoardObserversTest, ANewObserverIsToldEachBoardAsItIs) {
  bus.out8(0x101, 0x42);
  bus.out8(0x600, 0x05);
  // Two writes have gone by, so all three start states carry time 2, whenever the boards last
  // changed. The LCD was not touched and equals a default LcdState.
  boards.observe(recorder);
  EXPECT_EQ(recorder.changes(),
            (std::vector<BoardChange>{latches(2, 0x00, 0x42), {2, LcdState{}}, evk7(2, 0x05, 0, 0, 0x05)}));
}

TEST_F(BoardObserversTest, EachLatchWriteThatChangesABitIsTold) {
  boards.observe(recorder);
  // The four writes run at 0, 1, 2 and 3. The one at 2 repeats the byte and is not told, which
  // leaves the times 0, 1 and 3.
  bus.out8(0x101, 0xFF);
  bus.out8(0x101, 0x00);  // a pulse: two changes, one microsecond apart
  bus.out8(0x101, 0x00);  // the same byte again changes nothing
  bus.out8(0x100, 0x81);
  EXPECT_EQ(heard_after_start(recorder),
            (std::vector<BoardChange>{latches(0, 0x00, 0xFF), latches(1, 0x00, 0x00), latches(3, 0x81, 0x00)}));
}

TEST_F(BoardObserversTest, EachChangeOfTheEvk7LatchDriveOrLevelsIsTold) {
  boards.observe(recorder);
  bus.out8(0x600, 0x01);
  bus.out8(0x600, 0x01);                // unchanged
  // Driving takes no bus time, so both drives and the write after them are stamped 2. Pin 0 was
  // already high from the latch: the levels stay 0x01, but the driven mask goes from 0x00 to 0x01,
  // and that alone counts as a change.
  boards.evk7().drive_input(0, true);  // driven, at the level the latch gives
  boards.evk7().drive_input(0, true);  // unchanged
  boards.evk7().drive_input(3, true);
  bus.out8(0x600, 0x00);  // pin 0 stays held high
  // The latch has been 0x00 since the last write, so pin 0 falls when let go and only pin 3
  // remains: levels go from 0x09 to 0x08.
  boards.evk7().release_input(0);
  boards.evk7().release_input(0);  // unchanged
  EXPECT_EQ(heard_after_start(recorder),
            (std::vector<BoardChange>{evk7(0, 0x01, 0x00, 0x00, 0x01), evk7(2, 0x01, 0x01, 0x01, 0x01),
                                      evk7(2, 0x01, 0x09, 0x09, 0x09), evk7(2, 0x00, 0x09, 0x09, 0x09),
                                      evk7(3, 0x00, 0x08, 0x08, 0x08)}));
}

// A sequence of LCD writes and the number of changes it should cause, not counting the start
// states.
struct LcdCase {
  const char* name;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;  // each at its own microsecond
  std::size_t changes;
};

class LcdObserverTest : public BoardObserversTest, public ::testing::WithParamInterface<LcdCase> {};

TEST_P(LcdObserverTest, EachWriteThatChangesWhatIsSeenIsToldOnce) {
  boards.observe(recorder);
  for (const auto& [port, value] : GetParam().writes) {
    bus.out8(port, value);
    // The home time is as long as the slowest instruction takes. Without this wait a following
    // write would be lost and told as a violation instead.
    bus.advance(Hd44780::kHomeTime);  // never busy for the next one
  }
  const std::vector<BoardChange> heard = heard_after_start(recorder);
  // The count shows that no write is told twice; the last state told must then equal the state the
  // LCD holds now.
  ASSERT_EQ(heard.size(), GetParam().changes);
  if (!heard.empty()) {
    EXPECT_EQ(std::get<LcdState>(heard.back().state), boards.lcd().state());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LcdObserverTest,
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

TEST_F(BoardObserversTest, AWriteLostWhileTheLcdIsBusyIsToldAsAViolation) {
  boards.observe(recorder);
  // The data write at 0 keeps the LCD busy for 41 microseconds, so the write at 2 is lost.
  bus.out8(0x103, 'A');
  bus.in8(0x102);  // a status read changes nothing
  bus.out8(0x103, 'B');
  const std::vector<BoardChange> heard = heard_after_start(recorder);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].time, 2u);
  // The second state may differ from the first only in its violation count: the lost 'B' must
  // leave text and address alone.
  LcdState lost = std::get<LcdState>(heard[0].state);
  ++lost.violations;
  EXPECT_EQ(std::get<LcdState>(heard[1].state), lost);
}

TEST_F(BoardObserversTest, ChangesThroughTheBusArriveInBusTimeOrder) {
  boards.observe(recorder);
  bus.out8(0x600, 0x01);
  bus.out8(0x100, 0x01);
  bus.out8(0x102, 0x0C);
  bus.out8(0x600, 0x02);
  std::vector<BusTime> times;
  // Each of the four writes goes to another board than the one before and changes something, so
  // one change per microsecond is expected.
  for (const BoardChange& change : heard_after_start(recorder)) times.push_back(change.time);
  EXPECT_EQ(times, (std::vector<BusTime>{0, 1, 2, 3}));
}

TEST_F(BoardObserversTest, AForgottenObserverHearsNothingMore) {
  boards.observe(recorder);
  boards.forget(recorder);
  // Covers both ways a change can arise: writes on the bus and an input driven from outside it.
  // Only the three start states remain, and they are stripped.
  bus.out8(0x100, 0x01);
  bus.out8(0x102, 0x0C);
  boards.evk7().drive_input(1, true);
  EXPECT_EQ(heard_after_start(recorder), std::vector<BoardChange>{});
}

}  // namespace
}  // namespace qx9

namespace qx9 {
namespace {

TEST_F(BoardObserversTest, EveryLcdBusCycleIsToldAsItsLinesCarryIt) {
  boards.observe(recorder);
  bus.in8(Hd44780::kInstructionPort);                   // status: ready, AC 0
  bus.out8(Hd44780::kDataPort, 'Q');                    // data write, AC 1
  bus.in8(Hd44780::kInstructionPort);                   // status: busy, AC 1
  bus.out8(Hd44780::kInstructionPort, 0x80);            // lost while busy
  bus.out8(0x100, 0x01);                                // not the LCD
  // The fields are time, data port or not, read or not, and the byte on the bus. A busy status
  // with the counter at 1 reads 0x80 | 0x01 = 0x81. The lost write at 3 is still told, since the
  // cycle took place on the bus.
  EXPECT_EQ(recorder.cycles(), (std::vector<LcdBusCycle>{{0, false, true, 0x00},
                                                         {1, true, false, 'Q'},
                                                         {2, false, true, 0x81},
                                                         {3, false, false, 0x80}}));
}

TEST_F(BoardObserversTest, TheEndOfABurstIsToldToEveryObserverOnceAtBusTime) {
  Recorder other;
  boards.observe(recorder);
  boards.observe(other);
  bus.out8(0x100, 0x01);
  boards.burst_ended();
  // The write ends at 1, so the first burst end is told at 1 and the second at 11. The third comes
  // with no time passed and reaches only the recorder, as the other observer has been forgotten.
  bus.advance(10);
  boards.burst_ended();
  boards.forget(other);
  boards.burst_ended();
  EXPECT_EQ(recorder.bursts(), (std::vector<BusTime>{1, 11, 11}));
  EXPECT_EQ(other.bursts(), (std::vector<BusTime>{1, 11}));
}

}  // namespace
}  // namespace qx9
