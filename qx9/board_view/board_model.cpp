#include "qx9/board_view/board_model.h"

#include <algorithm>

#include "qx9/board_view/board_json.h"

namespace qx9 {
namespace {

const char* state_name(ProgramTask::State state) {
  switch (state) {
    case ProgramTask::State::kRunning: return "running";
    case ProgramTask::State::kEnded: return "ended";
    case ProgramTask::State::kStopped: return "stopped";
  }
  return "?";
}

}  // namespace

nlohmann::json BoardModel::task_json(const Panel& panel) {
  return {{"name", panel.name},
          {"state", panel.state},
          {"exit_value", panel.exit_value ? nlohmann::json(*panel.exit_value) : nlohmann::json(nullptr)},
          {"passes", panel.passes}};
}

BoardModel::BoardModel(Controller& controller) : controller_(controller) {
  traced_until_ = controller_.bus().now();
  controller_.boards().observe(*this);
  // The boards as they are now, before anyone can ask.
  for (const Input& input : queue_.take(std::chrono::steady_clock::now()).items) work_in(input);
  thread_ = std::thread([this] { run(); });
}

BoardModel::~BoardModel() {
  controller_.boards().forget(*this);
  queue_.close();
  thread_.join();
}

void BoardModel::changed(const BoardChange& change) { queue_.put(change); }

void BoardModel::console_written(std::size_t program, std::string_view bytes) {
  queue_.put(ConsoleText{program, std::string(bytes)});
}

void BoardModel::run() {
  auto next_look = std::chrono::steady_clock::now();
  for (;;) {
    const auto taken = queue_.take(next_look);
    std::lock_guard lock(mutex_);
    for (const Input& input : taken.items) work_in(input);
    if (taken.closed) return;
    if (std::chrono::steady_clock::now() >= next_look) {
      look_at_programs();
      look_at_trace();
      next_look = std::chrono::steady_clock::now() + kLookEvery;
    }
  }
}

void BoardModel::work_in(const Input& input) {
  if (const auto* change = std::get_if<BoardChange>(&input)) {
    work_in_change(*change);
  } else {
    work_in_console(std::get<ConsoleText>(input));
  }
}

void BoardModel::work_in_change(const BoardChange& change) {
  if (const auto* latches = std::get_if<LatchesState>(&change.state)) {
    latches_ = *latches;
    tell({{"kind", "latches"}, {"time", change.time}, {"latches", latches_json(latches_)}});
  } else if (const auto* lcd = std::get_if<LcdState>(&change.state)) {
    lcd_ = *lcd;
    tell({{"kind", "lcd"}, {"time", change.time}, {"lcd", lcd_json(lcd_)}});
  } else {
    evk7_ = std::get<Evk7State>(change.state);
    tell({{"kind", "evk7"}, {"time", change.time}, {"evk7", evk7_json(evk7_)}});
  }
}

void BoardModel::work_in_console(const ConsoleText& text) {
  std::string& console = panel(text.program).console;
  console += text.bytes;
  if (console.size() > kConsoleBytes) console.erase(0, console.size() - kConsoleBytes);
  tell({{"kind", "console"}, {"index", text.program}, {"text", text.bytes}});
}

BoardModel::Panel& BoardModel::panel(std::size_t index) {
  if (panels_.size() <= index) panels_.resize(index + 1);
  return panels_[index];
}

void BoardModel::look_at_programs() {
  const std::vector<ProgramTask*> tasks = controller_.tasks();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const ProgramTask& task = *tasks[i];
    Panel seen;
    seen.name = task.name();
    // The exit value is set before the task counts as finished.
    const bool finished = task.finished();
    seen.state = state_name(task.state());
    if (finished) seen.exit_value = task.exit_value();
    seen.passes = task.waits();
    Panel& shown = panel(i);
    if (shown.same_task_state(seen)) continue;
    seen.console = std::move(shown.console);
    shown = std::move(seen);
    tell({{"kind", "program"}, {"index", i}, {"program", task_json(shown)}});
  }
}

void BoardModel::look_at_trace() {
  const std::vector<PortAccess> log = controller_.bus().log();
  auto fresh = std::find_if(log.begin(), log.end(), [&](const PortAccess& a) { return a.time >= traced_until_; });
  if (fresh == log.end()) return;
  if (log.end() - fresh > static_cast<std::ptrdiff_t>(kTraceLength)) fresh = log.end() - kTraceLength;
  nlohmann::json accesses = nlohmann::json::array();
  for (auto access = fresh; access != log.end(); ++access) {
    accesses.push_back(port_access_json(*access));
    trace_.push_back(*access);
  }
  while (trace_.size() > kTraceLength) trace_.pop_front();
  traced_until_ = log.back().time + 1;
  tell({{"kind", "ports"}, {"ports", accesses}});
}

nlohmann::json BoardModel::state() const {
  std::lock_guard lock(mutex_);
  return state_locked();
}

nlohmann::json BoardModel::state_locked() const {
  nlohmann::json programs = nlohmann::json::array();
  for (const Panel& panel : panels_) {
    nlohmann::json program = task_json(panel);
    program["console"] = panel.console;
    programs.push_back(std::move(program));
  }
  nlohmann::json ports = nlohmann::json::array();
  for (const PortAccess& access : trace_) ports.push_back(port_access_json(access));
  return {{"time", controller_.bus().now()},
          {"lcd", lcd_json(lcd_)},
          {"latches", latches_json(latches_)},
          {"evk7", evk7_json(evk7_)},
          {"programs", programs},
          {"ports", ports}};
}

void BoardModel::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  if (listener(json_text({{"kind", "state"}, {"state", state_locked()}}))) listeners_.push_back(std::move(listener));
}

void BoardModel::tell(const nlohmann::json& event) {
  if (listeners_.empty()) return;
  const std::string text = json_text(event);
  std::erase_if(listeners_, [&](const Listener& listener) { return !listener(text); });
}

}  // namespace qx9
