#include "qx9/board_view/board_model.h"

#include <algorithm>
#include <bit>
#include <sstream>

#include "qx9/board_view/board_json.h"
#include "qx9/board_view/vcd_writer.h"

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

void count_rises(std::array<std::uint64_t, 8>& rises, std::uint8_t before, std::uint8_t after) {
  const auto rose = static_cast<std::uint8_t>(after & ~before);
  for (std::size_t bit = 0; bit < rises.size(); ++bit) rises[bit] += (rose >> bit) & 1u;
}

bool same_access(const PortAccess& a, const PortAccess& b) {
  return a.port == b.port && a.kind == b.kind && a.value == b.value;
}

}  // namespace

nlohmann::json BoardModel::task_json(const Panel& panel) {
  return {{"name", panel.name},
          {"state", panel.state},
          {"exit_value", panel.exit_value ? nlohmann::json(*panel.exit_value) : nlohmann::json(nullptr)},
          {"passes", panel.passes}};
}

nlohmann::json BoardModel::row_json(const TraceRow& row) {
  nlohmann::json json = port_access_json(row.first);
  json["id"] = row.id;
  json["count"] = row.count;
  json["last"] = row.last;
  return json;
}

BoardModel::BoardModel(Controller& controller, std::chrono::milliseconds frame)
    : controller_(controller), frame_(frame) {
  traced_until_ = signals_since_ = controller_.bus().now();
  controller_.boards().observe(*this);
  // The boards as they are now, before anyone can ask.
  {
    std::lock_guard lock(mutex_);
    end_frame_locked();
    dirty_ = {};
  }
  if (frame_.count() > 0) thread_ = std::thread([this] { run(); });
}

BoardModel::~BoardModel() {
  controller_.boards().forget(*this);
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BoardModel::changed(const BoardChange& change) {
  queue_.put(change);
  wake_if_idle();
}

void BoardModel::lcd_cycle(const LcdBusCycle& cycle) {
  cycles_.put(cycle);
  wake_if_idle();
}

void BoardModel::console_written(std::size_t program, std::string_view bytes) {
  queue_.put(ConsoleText{program, std::string(bytes)});
  wake_if_idle();
}

// Busy, a put costs one load here; only the first after an idle frame wakes.
void BoardModel::wake_if_idle() {
  if (!idle_.load(std::memory_order_relaxed) || !idle_.exchange(false)) return;
  {
    std::lock_guard lock(stop_mutex_);
    woken_ = true;
  }
  stop_signal_.notify_all();
}

void BoardModel::run() {
  bool idle = false;
  for (;;) {
    {
      std::unique_lock lock(stop_mutex_);
      if (idle) {
        idle_ = true;
        // What came before the flag was up would wake no one.
        if (queue_.empty() && cycles_.empty())
          stop_signal_.wait_for(lock, kIdleLook, [this] { return stopping_ || woken_; });
        idle_ = false;
        woken_ = false;
      } else {
        stop_signal_.wait_for(lock, frame_, [this] { return stopping_; });
      }
      if (stopping_) return;
    }
    std::lock_guard lock(mutex_);
    end_frame_locked();
    idle = !tell_frame();
  }
}

void BoardModel::end_frame() {
  std::lock_guard lock(mutex_);
  end_frame_locked();
  tell_frame();
}

void BoardModel::stop() {
  {
    std::lock_guard lock(mutex_);
    end_frame_locked();
    tell_frame();
    tell({{"kind", "stopped"}, {"time", controller_.bus().now()}});
  }
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BoardModel::catch_up_locked() {
  end_frame_locked();
  // The frame's thread may be idle, with nothing queued left to wake it.
  if (dirty_.any()) wake_if_idle();
}

void BoardModel::end_frame_locked() {
  // Every access before `now` has been queued by the time the bus tells it.
  const BusTime now = controller_.bus().now();
  const auto taken = queue_.take_now();
  const auto cycles = cycles_.take_now();
  if (taken.dropped > 0) dirty_.fresh = true;
  // The boards' changes and the LCD's cycles, merged in bus-time order.
  auto cycle = cycles.items.begin();
  for (const Input& input : taken.items) {
    if (const auto* change = std::get_if<BoardChange>(&input)) {
      for (; cycle != cycles.items.end() && cycle->time <= change->time; ++cycle) tracker_.lcd_cycle(*cycle);
      work_in(*change);
    } else {
      work_in_console(std::get<ConsoleText>(input));
    }
  }
  for (; cycle != cycles.items.end(); ++cycle) tracker_.lcd_cycle(*cycle);
  tracker_.settle(now);
  look_at_programs();
  look_at_trace();
}

void BoardModel::work_in(const BoardChange& change) {
  tracker_.changed(change);
  if (const auto* latches = std::get_if<LatchesState>(&change.state)) {
    for (std::size_t i = 0; i < LatchesState::kLatchCount; ++i)
      count_rises(latch_rises_[i], latches_.values[i], latches->values[i]);
    latches_ = *latches;
    dirty_.latches = change.time;
  } else if (const auto* lcd = std::get_if<LcdState>(&change.state)) {
    lcd_ = *lcd;
    dirty_.lcd = change.time;
  } else {
    const auto& evk7 = std::get<Evk7State>(change.state);
    count_rises(pin_rises_, evk7_.levels, evk7.levels);
    evk7_ = evk7;
    dirty_.evk7 = change.time;
  }
}

void BoardModel::work_in_console(const ConsoleText& text) {
  std::string& console = panel(text.program).console;
  console += text.bytes;
  if (console.size() > kConsoleBytes) console.erase(0, console.size() - kConsoleBytes);
  if (dirty_.console.size() <= text.program) dirty_.console.resize(text.program + 1);
  std::string& told = dirty_.console[text.program];
  told += text.bytes;
  if (told.size() > kConsoleBytes) told.erase(0, told.size() - kConsoleBytes);
}

void BoardModel::keep_sample(const SignalSample& sample) {
  signals_.push_back(sample);
  if (signals_.size() > kSignalHistory) {
    before_signals_ = signals_.front().signals;
    signals_since_ = signals_.front().time;
    signals_.pop_front();
  }
  const auto strip_of = [](const BoardSignals& s) { return std::tuple(s.latches, s.evk7_pins); };
  // The signals start low, so a first sample of the LCD's lines alone is no change here.
  const BoardSignals before = strip_.empty() ? BoardSignals{} : strip_.back().signals;
  if (strip_of(before) == strip_of(sample.signals)) return;
  strip_.push_back(sample);
  if (strip_.size() > kStripSamples) strip_.pop_front();
  dirty_.strip.push_back(sample);
  if (dirty_.strip.size() > kStripSamples) dirty_.strip.erase(dirty_.strip.begin());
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
    dirty_.programs.push_back(i);
  }
}

void BoardModel::look_at_trace() {
  const std::vector<PortAccess> log = controller_.bus().log();
  auto fresh = std::find_if(log.begin(), log.end(), [&](const PortAccess& a) { return a.time >= traced_until_; });
  if (fresh == log.end()) return;
  // A full log that starts with unseen accesses may have lost some before them:
  // no row folds across that gap.
  bool folds = !(fresh == log.begin() && log.size() == PortBus::kLogCapacity);
  for (auto access = fresh; access != log.end(); ++access, folds = true) {
    if (folds && !trace_.empty() && same_access(trace_.back().first, *access)) {
      TraceRow& row = trace_.back();
      ++row.count;
      row.last = access->time;
      dirty_.first_row_id = std::min(dirty_.first_row_id.value_or(row.id), row.id);
      continue;
    }
    trace_.push_back({next_row_id_, *access, access->time, 1});
    dirty_.first_row_id = std::min(dirty_.first_row_id.value_or(next_row_id_), next_row_id_);
    ++next_row_id_;
    if (trace_.size() > kTraceLength) trace_.pop_front();
  }
  traced_until_ = log.back().time + 1;
}

nlohmann::json BoardModel::rises_json() const {
  return {{"latches", latch_rises_}, {"pins", pin_rises_}};
}

nlohmann::json BoardModel::strip_json(const std::deque<SignalSample>& samples) {
  nlohmann::json all = nlohmann::json::array();
  for (const SignalSample& sample : samples)
    all.push_back({sample.time, sample.signals.latches[0], sample.signals.latches[1], sample.signals.evk7_pins});
  return all;
}

nlohmann::json BoardModel::state() {
  std::lock_guard lock(mutex_);
  catch_up_locked();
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
  for (const TraceRow& row : trace_) ports.push_back(row_json(row));
  return {{"time", controller_.bus().now()},
          {"lcd", lcd_json(lcd_)},
          {"latches", latches_json(latches_)},
          {"evk7", evk7_json(evk7_)},
          {"rises", rises_json()},
          {"programs", programs},
          {"ports", ports},
          {"signals", strip_json(strip_)}};
}

std::string BoardModel::trace_csv() {
  std::lock_guard lock(mutex_);
  catch_up_locked();
  std::string csv = "time,access,port,value,count\n";
  for (const TraceRow& row : trace_) {
    const nlohmann::json access = port_access_json(row.first);
    const int digits = row.first.kind == PortAccessKind::kIn16 ? 4 : 2;
    csv += fmt::format("{},{},{},{},{}\n", row.first.time, access["access"].get<std::string>(),
                       Hex{row.first.port, 3}, Hex{row.first.value, digits}, row.count);
  }
  return csv;
}

std::string BoardModel::signals_vcd() {
  std::lock_guard lock(mutex_);
  catch_up_locked();
  std::ostringstream out;
  VcdWriter writer(out, signals_since_, before_signals_);
  for (const SignalSample& sample : signals_) writer.write(sample);
  writer.finish(controller_.bus().now());
  return std::move(out).str();
}

void BoardModel::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  // The others hear this frame's changes first; the state the new one hears holds them.
  end_frame_locked();
  tell_frame();
  if (listener(json_text({{"kind", "state"}, {"state", state_locked()}}))) listeners_.push_back(std::move(listener));
}

std::size_t BoardModel::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

bool BoardModel::tell_frame() {
  Dirty dirty = std::exchange(dirty_, {});
  if (listeners_.empty()) return dirty.any();
  if (dirty.fresh) {
    tell({{"kind", "state"}, {"state", state_locked()}});
    return true;
  }
  for (std::size_t i = 0; i < dirty.console.size(); ++i) {
    if (!dirty.console[i].empty()) tell({{"kind", "console"}, {"index", i}, {"text", dirty.console[i]}});
  }
  if (dirty.latches)
    tell({{"kind", "latches"}, {"time", *dirty.latches}, {"latches", latches_json(latches_)}, {"rises", latch_rises_}});
  if (dirty.lcd) tell({{"kind", "lcd"}, {"time", *dirty.lcd}, {"lcd", lcd_json(lcd_)}});
  if (dirty.evk7) tell({{"kind", "evk7"}, {"time", *dirty.evk7}, {"evk7", evk7_json(evk7_)}, {"rises", pin_rises_}});
  for (const std::size_t i : dirty.programs)
    tell({{"kind", "program"}, {"index", i}, {"program", task_json(panels_[i])}});
  if (dirty.first_row_id) {
    nlohmann::json rows = nlohmann::json::array();
    for (const TraceRow& row : trace_) {
      if (row.id >= *dirty.first_row_id) rows.push_back(row_json(row));
    }
    tell({{"kind", "ports"}, {"ports", rows}});
  }
  if (!dirty.strip.empty())
    tell({{"kind", "signals"}, {"samples", strip_json({dirty.strip.begin(), dirty.strip.end()})}});
  return dirty.any();
}

void BoardModel::tell(const nlohmann::json& event) {
  if (listeners_.empty()) return;
  const std::string text = json_text(event);
  std::erase_if(listeners_, [&](const Listener& listener) { return !listener(text); });
}

}  // namespace qx9
