/*
 * Each test works a simulated controller's bus and boards, ends a frame by hand, and compares the
 * JSON events the model then tells its listeners, or the state, CSV and VCD it gives on request.
 * The model gets a frame period of zero, so changes wait until end_frame, a new listener or stop.
 * Events reach a listener inside those calls, so tests read them straight afterwards. An access
 * moves the bus time on by one microsecond, and expected times follow from counting the accesses
 * before them.
 */
#include "qx9/board_view/board_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cgi/CGI.h"
#include "qx9/board_view/board_json.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

using nlohmann::json;

// An upper limit for a wait that fails. A search that finds its event returns as soon as the event
// is there.
constexpr std::chrono::seconds kBound{10};

// Keeps every event it hears; the test waits for the ones it expects.
class Heard {
 public:
  // The returned function keeps a pointer to this object, so a Heard must outlive the model it
  // listens to. Answering true asks for more events; false would end the listening.
  BoardModel::Listener listener() {
    return [this](const std::string& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(json::parse(event));
      arrived_.notify_all();
      return true;
    };
  }
  // The events of these kinds, once `count` of them have arrived.
  std::vector<json> of_kinds(const std::vector<std::string>& kinds, std::size_t count) {
    // The search's condition collects as it goes. Each event is looked at once, so none is
    // collected twice, and on a timeout the result holds fewer than `count`.
    std::vector<json> found;
    until([&](const json& event) {
      if (std::find(kinds.begin(), kinds.end(), event["kind"]) != kinds.end()) found.push_back(event);
      return found.size() >= count;
    });
    return found;
  }
  // What arrived since the last take.
  std::vector<json> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Whether this event arrives.
  bool heard(const json& wanted) {
    return until([&](const json& event) { return event == wanted; });
  }
  // Whether an event ends the search, looking at each in the order they came.
  bool until(const std::function<bool(const json& event)>& ends) {
    // The mutex is held while `ends` runs, so `ends` must not call back into this object.
    std::unique_lock lock(mutex_);
    // Kept outside the condition, so that a wake goes on after the events already looked at
    // instead of starting again. It counts from the front of events_, so a take during the search
    // would shift what it points at.
    std::size_t looked = 0;
    return arrived_.wait_for(lock, kBound, [&] {
      for (; looked < events_.size(); ++looked) {
        if (ends(events_[looked])) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<json> events_;
};

class BoardModelTest : public testing::SimulatedController {
 protected:
  // This body runs after the members below are made, so model_state_at_start is taken before the
  // chip select is enabled. The first test still finds the same state, so enabling it must not
  // show there.
  BoardModelTest() { controller().bus().enable_chip_selects(Evk7Port::kChipSelect); }
  PortBus& bus() { return controller().bus(); }
  // Listens from now on, past the whole state it hears first.
  void listen() {
    model.listen(heard.listener());
    heard.take();
  }
  // The events of one frame, ended now.
  std::vector<json> frame() {
    model.end_frame();
    return heard.take();
  }
  // Before the model, so the model that calls them goes first.
  Heard heard;
  Heard later;
  // Frames end when the test ends them.
  BoardModel model{controller(), std::chrono::milliseconds(0)};
  const json model_state_at_start = model.state();
};

// The writes come at 0, 1 and 2 us and the pin is driven at 2 us, before the last write. Though
// 0x101 ends at 0x00, where it began, the latches are still told, because its bits rose in
// between; the event carries the time of the last latch change, 1.
TEST_F(BoardModelTest, AListenerHearsTheWholeStateThenEachFramesChangesOnceInTheirLatestState) {
  model.listen(heard.listener());
  EXPECT_EQ(heard.take(), (std::vector<json>{{{"kind", "state"}, {"state", model_state_at_start}}}));
  bus().out8(0x101, 0xFF);
  bus().out8(0x101, 0x00);  // a pulse: one rise of each bit
  controller().boards().evk7().drive_input(3, true);
  bus().out8(0x102, 0x0C);
  const std::vector<json> events = frame();
  ASSERT_EQ(events.size(), 6u) << json(events).dump();
  EXPECT_EQ(events[0], (json{{"kind", "latches"},
                             {"time", 1},
                             {"latches", latches_json(LatchesState{{0, 0x00}})},
                             {"rises", {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}}}}));
  LcdState lit;
  lit.display_on = true;
  EXPECT_EQ(events[1], (json{{"kind", "lcd"}, {"time", 2}, {"lcd", lcd_json(lit)}}));
  EXPECT_EQ(events[2], (json{{"kind", "evk7"},
                             {"time", 2},
                             {"evk7", evk7_json(Evk7State{0, 0x08, 0x08, 0x08})},
                             {"rises", {0, 0, 0, 1, 0, 0, 0, 0}}}));
  EXPECT_EQ(events[3]["kind"], "ports");
  EXPECT_EQ(events[4]["kind"], "signals");
  // Each sample is the time, the two latches and the pins. The display write at 2 us adds no
  // sample of its own: the one at that time is there for pin 3, 0x08.
  EXPECT_EQ(events[4]["samples"], json::parse("[[0, 0, 255, 0], [1, 0, 0, 0], [2, 0, 0, 8]]"));
  EXPECT_EQ(events[5], (json{{"kind", "time"}, {"time", 3}})) << "the bus time, last";
  EXPECT_EQ(frame(), std::vector<json>{}) << "nothing changed since";
}

// A new listener ends the pending frame first. The earlier listener hears the write as changes,
// the new one finds it in its whole state, and the next frame has nothing left for either.
TEST_F(BoardModelTest, ALaterListenerHearsTheStateWithTheChangesBefore) {
  model.listen(heard.listener());
  bus().out8(0x100, 0x11);
  model.listen(later.listener());
  const std::vector<json> events = later.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "state");
  EXPECT_EQ(events[0]["state"]["latches"], latches_json(LatchesState{{0x11, 0x00}}));
  EXPECT_EQ(heard.take().back()["kind"], "time") << "the first heard that frame before";
  EXPECT_EQ(frame(), std::vector<json>{});
  EXPECT_EQ(later.take(), std::vector<json>{}) << "nothing told twice";
}

TEST_F(BoardModelTest, TheStateHoldsEveryPartAndTheLastAccesses) {
  model.listen(heard.listener());
  bus().out8(0x101, 0x42);
  bus().in8(0x102);
  model.end_frame();
  // 0x42 is 66, with bits 1 and 6 set, and the rises are listed from bit 0, hence the ones at
  // places 1 and 6. The read gets a row among the ports but no signal sample, as it changes no
  // latch or pin.
  json expected = json::parse(R"({
    "time": 2,
    "latches": [{"port": 256, "value": 0}, {"port": 257, "value": 66}],
    "evk7": {"latch": 0, "driven": 0, "driven_levels": 0, "levels": 0},
    "rises": {"latches": [[0, 0, 0, 0, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0, 1, 0]], "pins": [0, 0, 0, 0, 0, 0, 0, 0]},
    "programs": [],
    "ports": [{"id": 0, "time": 0, "last": 0, "count": 1, "port": 257, "access": "out8", "value": 66},
              {"id": 1, "time": 1, "last": 1, "count": 1, "port": 258, "access": "in8", "value": 0}],
    "signals": [[0, 0, 66, 0]]
  })");
  expected["lcd"] = lcd_json(LcdState{});
  EXPECT_EQ(model.state(), expected);
}

TEST_F(BoardModelTest, TheTraceFoldsRepeatsAndKeepsTheLastRowsNewestLast) {
  listen();
  // Reads at 0 to 36 us here and at 37 to 39 us after the frame make one row of 40, whose id and
  // first time stay. The write of 'A', which is 65, follows at 40 us.
  for (int i = 0; i < 37; ++i) bus().in8(0x102);
  frame();
  for (int i = 0; i < 3; ++i) bus().in8(0x102);  // the same row grows across frames
  bus().out8(0x103, 'A');
  const std::vector<json> events = frame();
  const json rows = json::parse(R"([
    {"id": 0, "time": 0, "last": 39, "count": 40, "port": 258, "access": "in8", "value": 0},
    {"id": 1, "time": 40, "last": 40, "count": 1, "port": 259, "access": "out8", "value": 65}])");
  ASSERT_GE(events.size(), 2u);
  // The character written changes the display, so the display's event comes before the ports.
  EXPECT_EQ(events[1], (json{{"kind", "ports"}, {"ports", rows}}));
  EXPECT_EQ(model.state()["ports"], rows);
  EXPECT_EQ(model.trace_csv(), "time,access,port,value,count\n0,in8,0x102,0x00,40\n40,out8,0x103,0x41,1\n");

  // Neighbouring writes differ in value, even where the byte wraps from 255 to 0, so none of them
  // fold. They start at 41 us; the two older rows and the first 44 of these drop out, which leaves
  // 41 + 44 as the oldest time.
  const std::size_t accesses = BoardModel::kTraceLength + 44;
  for (std::size_t i = 0; i < accesses; ++i) bus().out8(0x100, static_cast<std::uint8_t>(i));
  model.end_frame();
  const json ports = model.state()["ports"];
  ASSERT_EQ(ports.size(), BoardModel::kTraceLength);
  EXPECT_EQ(ports.front()["time"], 41 + 44);
  EXPECT_EQ(ports.back()["time"], 41 + accesses - 1);
}

// The two waits make two passes and move the bus time by two chip ticks. Both console writes fall
// in one frame and are told as one text. The program's event leaves the console out, while the
// program's entry in the state includes it.
TEST_F(BoardModelTest, ProgramsShowTheirTaskAndConsole) {
  listen();
  run("probe", [](int, char*[]) {
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    regs.x.bx = 1;
    int86(TASK_SERVICE_INT, &regs, &regs);
    int86(TASK_SERVICE_INT, &regs, &regs);
    return 5;
  });
  model.console_written(0, "Hello\r\n");
  model.console_written(0, "there");
  const json ended = json::parse(R"({"name": "probe", "state": "ended", "exit_value": 5, "passes": 2})");
  EXPECT_EQ(frame(), (std::vector<json>{{{"kind", "console"}, {"index", 0}, {"text", "Hello\r\nthere"}},
                                        {{"kind", "program"}, {"index", 0}, {"program", ended}},
                                        {{"kind", "time"}, {"time", 2 * TaskClock::kChipTickMicroseconds}}}))
      << "its two task waits moved the bus time";
  json shown = ended;
  shown["console"] = "Hello\r\nthere";
  EXPECT_EQ(model.state()["programs"], json::array({shown}));
}

// The first write fills the console to its limit, so two more characters push out the first two.
// Writing for index 1 alone also makes an entry for index 0, with an empty console, so that places
// in the list match the indexes.
TEST_F(BoardModelTest, AConsoleKeepsItsEnd) {
  listen();
  const std::string start(BoardModel::kConsoleBytes, 'a');
  model.console_written(1, start);
  model.console_written(1, "bc");
  EXPECT_EQ(frame(), (std::vector<json>{{{"kind", "console"}, {"index", 1}, {"text", start.substr(2) + "bc"}}}));
  const json programs = model.state()["programs"];
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[1]["console"], start.substr(2) + "bc");
  EXPECT_EQ(programs[0]["console"], "");
}

TEST_F(BoardModelTest, AListenerThatWantsNoMoreHearsNoMore) {
  int told = 0;
  // The count is 1 at the state, which answers true, and 2 at the next event, which answers false.
  // That frame has further events, and they must not reach this listener either.
  model.listen([&told](const std::string&) { return ++told < 2; });
  model.listen(heard.listener());
  bus().out8(0x100, 0x01);
  model.end_frame();
  bus().out8(0x100, 0x02);
  model.end_frame();
  EXPECT_EQ(told, 2) << "the state, then the first frame's first event";
}

TEST_F(BoardModelTest, AFrameAfterTheTapOvertookTheModelTellsTheWholeStateAfresh) {
  listen();
  // Alternating values make each write both a change and an access, so nothing folds and the tap
  // overflows within one frame. The loop runs kCapacity + 1 times; with an even capacity its last
  // write is 0x01, the value expected below.
  for (std::size_t i = 0; i <= MachineTap::kCapacity; ++i) bus().out8(0x100, i % 2 == 0 ? 0x01 : 0x00);
  bus().out8(0x101, 0x5A);
  const std::vector<json> events = frame();
  // One event stands for the whole frame: changes worked out from a tap with a gap could be wrong,
  // so neither they nor a separate time are told.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "state");
  EXPECT_EQ(events[0]["state"]["latches"], latches_json(LatchesState{{0x01, 0x5A}}));
}

// Equal reads in a row share one event in the tap, so even more reads than its capacity do not
// overflow it. The frame therefore tells ports and time, not a whole state, and the row counts
// each poll.
TEST_F(BoardModelTest, APollLongerThanTheTapIsOneRowAndLosesNothing) {
  listen();
  const std::size_t polls = MachineTap::kCapacity + 1;
  for (std::size_t i = 0; i < polls; ++i) bus().in8(Hd44780::kInstructionPort);
  std::vector<std::string> kinds;
  for (const json& event : frame()) kinds.push_back(event["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"ports", "time"}));
  const json ports = model.state()["ports"];
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0]["count"], polls);
}

TEST_F(BoardModelTest, WhileNothingIsToldTheBusTimeIsToldAtEachHeartbeat) {
  // The third argument is the heartbeat. At zero it is due at each frame, so a frame without
  // changes still tells the time, and one with changes tells it once, at its end.
  BoardModel beating{controller(), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  beating.listen(heard.listener());
  heard.take();
  beating.end_frame();
  EXPECT_EQ(heard.take(), (std::vector<json>{json{{"kind", "time"}, {"time", 0}}})) << "the bus time stood";
  bus().out8(0x100, 1);
  beating.end_frame();
  std::vector<std::string> kinds;
  for (const json& event : heard.take()) kinds.push_back(event["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"latches", "ports", "signals", "time"}));
  // The fixture's model keeps the default heartbeat, so its second empty frame, coming at once,
  // stays silent.
  model.listen(later.listener());
  model.end_frame();
  later.take();
  model.end_frame();
  EXPECT_EQ(later.take(), std::vector<json>{}) << "within a second of the last word, none";
}

// Driving or releasing a pin takes no bus time, so these rows share 1 us with the read after them
// and only their order tells them apart. Their value is the pin's mask: pin 5 gives 0x20, or 32.
// The read finds just the latch's bit 0, since pin 5 is released by then.
TEST_F(BoardModelTest, ThePinsHeldFromOutsideShowInTheTraceAmongTheAccesses) {
  listen();
  bus().out8(0x600, 0x01);
  controller().boards().evk7().drive_input(5, true);
  controller().boards().evk7().drive_input(5, false);
  controller().boards().evk7().release_input(5);
  bus().in8(0x600);
  model.end_frame();
  const json rows = json::parse(R"([
    {"id": 0, "time": 0, "last": 0, "count": 1, "port": 1536, "access": "out8", "value": 1},
    {"id": 1, "time": 1, "last": 1, "count": 1, "port": 1536, "access": "hold-high", "value": 32},
    {"id": 2, "time": 1, "last": 1, "count": 1, "port": 1536, "access": "hold-low", "value": 32},
    {"id": 3, "time": 1, "last": 1, "count": 1, "port": 1536, "access": "release", "value": 32},
    {"id": 4, "time": 1, "last": 1, "count": 1, "port": 1536, "access": "in8", "value": 1}])");
  EXPECT_EQ(model.state()["ports"], rows);
  EXPECT_EQ(model.trace_csv(), "time,access,port,value,count\n0,out8,0x600,0x01,1\n1,hold-high,0x600,0x20,1\n"
                               "1,hold-low,0x600,0x20,1\n1,release,0x600,0x20,1\n1,in8,0x600,0x01,1\n");
}

TEST_F(BoardModelTest, StopToldTheLastFrameTheProgramsEndsAndTheEnd) {
  listen();
  run("quick", [](int, char*[]) { return 3; });
  bus().out8(0x100, 0x80);
  // No end_frame comes before this: stop must tell the waiting changes itself, with "stopped"
  // last.
  model.stop();
  std::vector<std::string> kinds;
  for (const json& event : heard.take()) kinds.push_back(event["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"latches", "program", "ports", "signals", "time", "stopped"}));
}

TEST_F(BoardModelTest, TheSignalsAreAVcdOfLatchesLcdLinesAndPinsEachBusCycleItsOwnPulse) {
  // One unit is 100 ns, so an access at 1 us starts at #10. The write at 0 us is already in the
  // opening values. The read sets rw at #10 and pulses e from #11 to #16; the data write at 2 us
  // sets rs, rw and db at #20 and pulses e from #21 to #26. Ten more microseconds bring the bus to
  // 13 us, so pin 2 changes at #130.
  bus().out8(0x100, 0x81);
  bus().in8(Hd44780::kInstructionPort);
  bus().out8(Hd44780::kDataPort, 0x41);  // back to back: a pulse each, RS and the data set before it
  bus().advance(10);
  controller().boards().evk7().drive_input(2, true);
  model.end_frame();
  EXPECT_EQ(model.signals_vcd(), R"($version qx9 board signals $end
$timescale 100ns $end
$scope module qx9 $end
$scope module zenta $end
$var wire 8 a latch_100 [7:0] $end
$var wire 8 b latch_101 [7:0] $end
$scope module lcd $end
$var wire 1 c rs $end
$var wire 1 d rw $end
$var wire 1 e e $end
$var wire 8 f db [7:0] $end
$upscope $end
$upscope $end
$scope module evk7 $end
$var wire 8 g latch [7:0] $end
$var wire 8 h pins [7:0] $end
$var wire 8 i driven [7:0] $end
$upscope $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
b10000001 a
b00000000 b
0c
0d
b00000000 f
b00000000 g
b00000000 h
b00000000 i
0e
$end
#10
1d
#11
1e
#16
0e
#20
1c
0d
b01000001 f
#21
1e
#26
0e
#130
b00000100 h
b00000100 i
)");
}

}  // namespace
}  // namespace qx9
