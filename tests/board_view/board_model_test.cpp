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

constexpr std::chrono::seconds kBound{10};

// Keeps every event it hears; the test waits for the ones it expects.
class Heard {
 public:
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
    std::vector<json> found;
    until([&](const json& event) {
      if (std::find(kinds.begin(), kinds.end(), event["kind"]) != kinds.end()) found.push_back(event);
      return found.size() >= count;
    });
    return found;
  }
  // Whether this event arrives.
  bool heard(const json& wanted) {
    return until([&](const json& event) { return event == wanted; });
  }
  // Whether an event ends the search, looking at each in the order they came.
  bool until(const std::function<bool(const json& event)>& ends) {
    std::unique_lock lock(mutex_);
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
  BoardModelTest() { controller().bus().enable_chip_selects(Evk7Port::kChipSelect); }
  PortBus& bus() { return controller().bus(); }
  // Before the model, so the model that calls them goes first.
  Heard heard;
  Heard later;
  BoardModel model{controller()};
  const json model_state_at_start = model.state();
};

TEST_F(BoardModelTest, AListenerHearsTheWholeStateThenEachBoardChangeInOrder) {
  model.listen(heard.listener());
  bus().out8(0x101, 0xFF);
  bus().out8(0x101, 0x00);  // a pulse: two events
  controller().boards().evk7().drive_input(3, true);
  bus().out8(0x102, 0x0C);
  const std::vector<json> events = heard.of_kinds({"state", "latches", "evk7", "lcd"}, 5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], (json{{"kind", "state"}, {"state", model_state_at_start}}));
  EXPECT_EQ(events[1], (json{{"kind", "latches"}, {"time", 0}, {"latches", latches_json(LatchesState{{0, 0xFF}})}}));
  EXPECT_EQ(events[2], (json{{"kind", "latches"}, {"time", 1}, {"latches", latches_json(LatchesState{{0, 0x00}})}}));
  EXPECT_EQ(events[3], (json{{"kind", "evk7"}, {"time", 2}, {"evk7", evk7_json(Evk7State{0, 0x08, 0x08, 0x08})}}));
  LcdState lit;
  lit.display_on = true;
  EXPECT_EQ(events[4], (json{{"kind", "lcd"}, {"time", 2}, {"lcd", lcd_json(lit)}}));
}

TEST_F(BoardModelTest, ALaterListenerHearsTheStateWithTheChangesBefore) {
  model.listen(heard.listener());
  bus().out8(0x100, 0x11);
  ASSERT_EQ(heard.of_kinds({"latches"}, 1).size(), 1u);
  model.listen(later.listener());
  const std::vector<json> events = later.of_kinds({"state"}, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["state"]["latches"], latches_json(LatchesState{{0x11, 0x00}}));
}

TEST_F(BoardModelTest, TheStateHoldsEveryPartAndTheLastAccesses) {
  model.listen(heard.listener());
  bus().out8(0x101, 0x42);
  bus().in8(0x102);
  // Once the accesses are traced, the state shows them with everything else.
  ASSERT_TRUE(heard.until([](const json& event) { return event["kind"] == "ports" && event["ports"].size() == 2; }));
  json expected = json::parse(R"({
    "time": 2,
    "latches": [{"port": 256, "value": 0}, {"port": 257, "value": 66}],
    "evk7": {"latch": 0, "driven": 0, "driven_levels": 0, "levels": 0},
    "programs": [],
    "ports": [{"time": 0, "port": 257, "access": "out8", "value": 66},
              {"time": 1, "port": 258, "access": "in8", "value": 0}]
  })");
  expected["lcd"] = lcd_json(LcdState{});
  EXPECT_EQ(model.state(), expected);
}

TEST_F(BoardModelTest, TheTraceKeepsTheLastAccessesNewestLast) {
  model.listen(heard.listener());
  const std::size_t accesses = BoardModel::kTraceLength + 44;
  for (std::size_t i = 0; i < accesses; ++i) bus().out8(0x100, static_cast<std::uint8_t>(i));
  ASSERT_TRUE(heard.until([&](const json& event) {
    return event["kind"] == "ports" && event["ports"].back()["time"] == accesses - 1;
  }));
  const json ports = model.state()["ports"];
  ASSERT_EQ(ports.size(), BoardModel::kTraceLength);
  EXPECT_EQ(ports.front()["time"], 44);
  EXPECT_EQ(ports.back(), port_access_json({accesses - 1, 0x100, static_cast<std::uint8_t>(accesses - 1),
                                            PortAccessKind::kOut8}));
}

TEST_F(BoardModelTest, ProgramsShowTheirTaskAndConsole) {
  model.listen(heard.listener());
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
  ASSERT_TRUE(heard.heard({{"kind", "program"}, {"index", 0}, {"program", ended}}));
  EXPECT_EQ(heard.of_kinds({"console"}, 2),
            (std::vector<json>{{{"kind", "console"}, {"index", 0}, {"text", "Hello\r\n"}},
                               {{"kind", "console"}, {"index", 0}, {"text", "there"}}}));
  json shown = ended;
  shown["console"] = "Hello\r\nthere";
  EXPECT_EQ(model.state()["programs"], json::array({shown}));
}

TEST_F(BoardModelTest, AConsoleKeepsItsEnd) {
  model.listen(heard.listener());
  const std::string start(BoardModel::kConsoleBytes, 'a');
  model.console_written(1, start);
  model.console_written(1, "bc");
  ASSERT_EQ(heard.of_kinds({"console"}, 2).size(), 2u);
  const json programs = model.state()["programs"];
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[1]["console"], start.substr(2) + "bc");
  EXPECT_EQ(programs[0]["console"], "");
}

TEST_F(BoardModelTest, AListenerThatWantsNoMoreHearsNoMore) {
  int told = 0;
  model.listen([&told](const std::string&) { return ++told < 2; });
  model.listen(heard.listener());
  bus().out8(0x100, 0x01);
  bus().out8(0x100, 0x02);
  ASSERT_EQ(heard.of_kinds({"latches"}, 2).size(), 2u);
  EXPECT_EQ(told, 2) << "the state, then the first change";
}

}  // namespace
}  // namespace qx9
