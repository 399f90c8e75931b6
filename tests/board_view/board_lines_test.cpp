#include "qx9/board_view/board_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/captured_diagnostics.h"

namespace qx9 {
namespace {

class BoardLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boards.attach(bus);
    bus.enable_chip_selects(Evk7Port::kChipSelect);
  }
  // Writes the text at the display's address, waiting out each write's busy time.
  void put(const std::string& text) {
    for (char c : text) {
      bus.out8(Hd44780::kDataPort, static_cast<std::uint8_t>(c));
      bus.advance(Hd44780::kDataTime);
    }
  }
  void command(std::uint8_t instruction) {
    bus.out8(Hd44780::kInstructionPort, instruction);
    bus.advance(Hd44780::kHomeTime);
  }

  testing::Said said;
  PortBus bus{said.diagnostics};
  Boards boards;
};

TEST_F(BoardLinesTest, SaysEachChangeInTheOrderItWasMade) {
  bus.out8(0x100, 0x11);  // before the watch: the state it starts from
  command(0x0C);
  {
    const BoardLines lines(boards, said.diagnostics);
    bus.out8(0x101, 0xFF);
    bus.out8(0x101, 0x00);  // a pulse within one microsecond shows as two changes
    bus.out8(0x101, 0x00);
    boards.evk7().drive_input(3, true);
    put("H");
    boards.burst_ended();
    put("i");
    boards.burst_ended();
    command(0xC0);  // the cursor moves: the glass shows the same text
    boards.burst_ended();
    command(0x38);  // two lines: the bottom row lights
    put("Z");
    boards.burst_ended();
    bus.out8(0x600, 0x08);  // the pin stays high
    bus.out8(0x600, 0x01);
    command(0x08);  // display off, said when the watch ends
  }
  EXPECT_EQ(said.lines(), (std::vector<std::string>{
                              "qx9: board: ZENTA latch 0x101 = 0xFF",
                              "qx9: board: ZENTA latch 0x101 = 0x00",
                              "qx9: board: EVK7 pins = 0x08",
                              "qx9: board: LCD |H               |                |",
                              "qx9: board: LCD |Hi              |                |",
                              "qx9: board: LCD |Hi              |Z               |",
                              "qx9: board: EVK7 pins = 0x09",
                              "qx9: board: LCD |                |                |",
                          }));
}

TEST_F(BoardLinesTest, ShowsWhatTheGlassCannotAsDots) {
  {
    const BoardLines lines(boards, said.diagnostics);
    command(0x0C);
    put(std::string{'\x01'});
    boards.burst_ended();
    put(std::string{'\xA5'});
    boards.burst_ended();
  }
  EXPECT_EQ(said.lines(), (std::vector<std::string>{"qx9: board: LCD |.               |                |",
                                                     "qx9: board: LCD |..              |                |"}));
}

TEST_F(BoardLinesTest, SaysTheLcdOnceABurstOfWritesEndsAndEveryLatchEdgeAsItCame) {
  {
    const BoardLines lines(boards, said.diagnostics);
    command(0x0C);
    put("Hello, ");
    bus.out8(0x100, 0x01);  // a pulse in the middle of the burst
    bus.out8(0x100, 0x00);
    put("world");
    boards.burst_ended();
    boards.burst_ended();  // nothing written since
    command(0x80);
    put("H");  // the same text again: the glass did not change
    boards.burst_ended();
    put("J");
    command(0x01);  // cleared again before the burst ends
    boards.burst_ended();
  }
  EXPECT_EQ(said.lines(), (std::vector<std::string>{
                              "qx9: board: ZENTA latch 0x100 = 0x01",
                              "qx9: board: ZENTA latch 0x100 = 0x00",
                              "qx9: board: LCD |Hello, world    |                |",
                              "qx9: board: LCD |                |                |",
                          }));
}

// A sink that holds every line until it is let go.
class HeldSink {
 public:
  Diagnostics::Sink sink() {
    return [this](std::string_view line) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      lines_.emplace_back(line);
    };
  }
  // Until a line is held.
  void wait_held() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; }));
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
  std::vector<std::string> lines_;
};

TEST_F(BoardLinesTest, AStuckStderrNeverHoldsUpTheBusAndTheLossIsSaid) {
  HeldSink held;
  Diagnostics stuck(held.sink());
  constexpr std::size_t kChanges = MachineTap::kCapacity + 100;
  {
    const BoardLines lines(boards, stuck);
    bus.out8(0x101, 0x01);
    held.wait_held();
    for (std::size_t i = 0; i < kChanges; ++i) bus.out8(0x100, static_cast<std::uint8_t>(i % 2 ? 0x00 : 0xFF));
    held.release();
  }
  // The first change was being said when the sink stuck; its write's access and
  // all that came after went past the tap's end meanwhile, each write a change
  // and an access. The lines start again from the boards as they are: nothing
  // more to say.
  EXPECT_EQ(held.lines(), (std::vector<std::string>{
                              "qx9: board: ZENTA latch 0x101 = 0x01",
                              fmt::format("qx9: board: {} events came faster than stderr took them: not said",
                                          1 + 2 * kChanges),
                          }));
}

TEST_F(BoardLinesTest, EachProgramsBurstEndsWithItsOwnCallWhateverTheOthersDo) {
  constexpr BusTask kWriter = 1;
  constexpr BusTask kOther = 2;
  command(0x0C);
  {
    const BoardLines lines(boards, said.diagnostics);
    for (char c : std::string("ZENTA2")) {
      bus.out8(Hd44780::kDataPort, static_cast<std::uint8_t>(c), kWriter);
      bus.advance(Hd44780::kDataTime);
      boards.burst_ended(kOther);  // the other program's service calls, between each character
    }
    boards.burst_ended(kWriter);
  }
  EXPECT_EQ(said.lines(), (std::vector<std::string>{"qx9: board: LCD |ZENTA2          |                |"}));
}

TEST_F(BoardLinesTest, TheTraceSaysEveryAccessInItsPlaceAmongTheChanges) {
  said.diagnostics.enable(DiagnosticTier::kTrace, true);
  {
    const BoardLines lines(boards, said.diagnostics);
    bus.in8(Hd44780::kInstructionPort);
    bus.in8(Hd44780::kInstructionPort);  // one event in the tap, two lines here
    bus.out8(0x101, 0xFF);
    bus.in16(0x600);
  }
  EXPECT_EQ(said.lines(), (std::vector<std::string>{
                              "qx9: trace: 0 us in8 0x102 0x00",
                              "qx9: trace: 1 us in8 0x102 0x00",
                              "qx9: board: ZENTA latch 0x101 = 0xFF",
                              "qx9: trace: 2 us out8 0x101 0xFF",
                              "qx9: trace: 3 us in16 0x600 0xFF00",
                          }));
}

}  // namespace
}  // namespace qx9
