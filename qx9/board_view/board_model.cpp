/*
 * Keeps a picture of the machine from three sources: tap events that come in through restart,
 * event and caught_up, console text left by console_written, and the tasks, which are polled.
 * catch_up_locked works all three in under mutex_ and notes the changes in dirty_; tell_frame then
 * empties dirty_ into JSON events for the listeners. Reads on request go through the same catch-up
 * but leave the telling to the next frame, so asking for the state never takes a change away from
 * the stream.
 */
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
  // Only bits that went from 0 to 1 remain: from 0x05 to 0x06 leaves 0x02, so bit 1 is counted and
  // the fall of bit 0 is not.
  const auto rose = static_cast<std::uint8_t>(after & ~before);
  for (std::size_t bit = 0; bit < rises.size(); ++bit) rises[bit] += (rose >> bit) & 1u;
}

}  // namespace

nlohmann::json BoardModel::task_json(const Panel& panel) {
  return {{"name", panel.name},
          {"state", panel.state},
          {"exit_value", panel.exit_value ? nlohmann::json(*panel.exit_value) : nlohmann::json(nullptr)},
          {"passes", panel.passes}};
}

BoardModel::BoardModel(Controller& controller, std::chrono::milliseconds frame, std::chrono::milliseconds heartbeat)
    : controller_(controller), heartbeat_(heartbeat), reader_(controller.boards()) {
  // The boards as they are now, before anyone can ask.
  {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    // What the first read found is the starting point, not a change, so it is dropped here. The
    // VCD's time range starts at this moment too.
    dirty_ = {};
    told_time_ = time_;
    signals_since_ = signal_time(time_);
  }
  // The thread starts only after the first read is complete, so no frame can end on a half-filled
  // picture.
  if (frame.count() > 0) reader_.follow({frame, kIdleLook}, [this] { end_frame(); });
}

BoardModel::~BoardModel() { reader_.stop(); }

// Takes only consoles_mutex_, so a program that prints does not wait while the model builds JSON
// or calls listeners under mutex_. The text waits here until work_in_consoles fetches it.
void BoardModel::console_written(std::size_t program, std::string_view bytes) {
  {
    std::lock_guard lock(consoles_mutex_);
    if (consoles_written_.size() <= program) consoles_written_.resize(program + 1);
    std::string& written = consoles_written_[program];
    written += bytes;
    // Drops the oldest bytes: with 16,384 kept, a buffer grown to 16,484 loses its first 100.
    if (written.size() > kConsoleBytes) written.erase(0, written.size() - kConsoleBytes);
  }
  reader_.wake();
}

void BoardModel::end_frame() {
  std::lock_guard lock(mutex_);
  catch_up_locked();
  tell_frame();
}

void BoardModel::stop() {
  // With the thread stopped first, none of its frames can follow the "stopped" event.
  reader_.stop();
  std::lock_guard lock(mutex_);
  catch_up_locked();
  tell_frame();
  tell({{"kind", "stopped"}, {"time", time_}});
}

// The caller must hold mutex_, as the tap callbacks run inside the read and change the model
// without locking.
void BoardModel::catch_up_locked() {
  reader_.read(*this);
  work_in_consoles();
  look_at_programs();
}

void BoardModel::read_up_to_now_locked() {
  catch_up_locked();
  // What this worked in is told at the frame's thread's next look.
  if (dirty_.any()) reader_.wake();
}

void BoardModel::restart(const MachineMark& mark, std::uint64_t missed) {
  if (missed > 0) dirty_.fresh = true;
  trace_.gap();
  tracker_.restart(mark);
  // These become the base for the next comparison, so count_rises does not count a difference
  // across the gap as an edge. The counts so far are kept.
  latches_ = mark.latches;
  evk7_ = mark.evk7;
}

void BoardModel::event(const MachineEvent& event) {
  tracker_.event(event);
  if (const auto* access = std::get_if<TappedAccess>(&event.what)) {
    work_in_access(event.time, *access);
  } else if (const auto* latches = std::get_if<LatchesState>(&event.what)) {
    work_in_latches(event.time, *latches);
  } else if (const auto* evk7 = std::get_if<Evk7State>(&event.what)) {
    work_in_evk7(event.time, *evk7);
  } else if (std::holds_alternative<LcdChanged>(event.what)) {
    dirty_.lcd = event.time;
  }
  // Keeps the lowest changed row id of the frame: 40 followed by 38 leaves 38, and telling from
  // there on covers both.
  if (const auto from = trace_.take_changed()) dirty_.first_row_id = std::min(dirty_.first_row_id.value_or(*from), *from);
}

// The boards' states are whole in the mark: the LCD's is there alone.
void BoardModel::caught_up(const MachineMark& mark) {
  time_ = mark.time;
  latches_ = mark.latches;
  lcd_ = mark.lcd;
  evk7_ = mark.evk7;
}

void BoardModel::work_in_access(BusTime time, const TappedAccess& access) { trace_.access(time, access); }

void BoardModel::work_in_latches(BusTime time, const LatchesState& latches) {
  for (std::size_t i = 0; i < LatchesState::kLatchCount; ++i)
    count_rises(latch_rises_[i], latches_.values[i], latches.values[i]);
  // Replaced only after the loop, which needs the old values to find the rises.
  latches_ = latches;
  dirty_.latches = time;
}

void BoardModel::work_in_evk7(BusTime time, const Evk7State& evk7) {
  // Both the trace and the rise count need the state before this event, so evk7_ is overwritten
  // after them.
  trace_.drives(time, evk7_, evk7);
  count_rises(pin_rises_, evk7_.levels, evk7.levels);
  evk7_ = evk7;
  dirty_.evk7 = time;
}

void BoardModel::work_in_consoles() {
  std::vector<std::string> written;
  {
    std::lock_guard lock(consoles_mutex_);
    // Swapping keeps the lock short: the appending below runs while programs can already write
    // into the emptied buffer.
    written.swap(consoles_written_);
  }
  for (std::size_t program = 0; program < written.size(); ++program) {
    if (written[program].empty()) continue;
    std::string& console = panel(program).console;
    console += written[program];
    if (console.size() > kConsoleBytes) console.erase(0, console.size() - kConsoleBytes);
    if (dirty_.console.size() <= program) dirty_.console.resize(program + 1);
    // Several reads can fall within one frame, so the text to tell adds up here. It has the same
    // limit as the console, and a flood is told by its end only.
    std::string& told = dirty_.console[program];
    told += written[program];
    if (told.size() > kConsoleBytes) told.erase(0, told.size() - kConsoleBytes);
  }
}

void BoardModel::keep_sample(const SignalSample& sample) {
  signals_.push_back(sample);
  if (signals_.size() > kSignalHistory) {
    // The 65,537th sample pushes out the oldest, whose levels and time become the start of the
    // VCD. Without them the export would not know the levels in force before its first kept
    // sample.
    before_signals_ = signals_.front().signals;
    signals_since_ = signals_.front().time;
    signals_.pop_front();
  }
  const auto strip_of = [](const BoardSignals& s) { return std::tuple(s.latches, s.evk7_pins); };
  // The signals start low, so a first sample of the LCD's lines alone is no change here.
  const BoardSignals before = strip_.empty() ? BoardSignals{} : strip_.back().signals;
  // The full history takes each sample, but the strip only those where a latch or a pin differs,
  // so LCD traffic does not use up its 512 places.
  if (strip_of(before) == strip_of(sample.signals)) return;
  strip_.push_back(sample);
  if (strip_.size() > kStripSamples) strip_.pop_front();
  dirty_.strip.push_back(sample);
  if (dirty_.strip.size() > kStripSamples) dirty_.strip.erase(dirty_.strip.begin());
}

// Creates missing panels, as console text can arrive for a program before its task was looked at.
// Growing the vector can move the panels, so a reference holds only until the next call with a
// higher index.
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
    // The fresh snapshot has an empty console, so the collected text is moved over before the
    // snapshot replaces the panel.
    seen.console = std::move(shown.console);
    shown = std::move(seen);
    dirty_.programs.push_back(i);
  }
}

nlohmann::json BoardModel::rises_json() const {
  return {{"latches", latch_rises_}, {"pins", pin_rises_}};
}

nlohmann::json BoardModel::strip_json(const std::deque<SignalSample>& samples) {
  // A sample is a bare array in fixed order: microseconds, latch 0, latch 1, pins. A reader
  // depends on that order, as there are no keys.
  nlohmann::json all = nlohmann::json::array();
  for (const SignalSample& sample : samples)
    all.push_back({sample.time / kTicksPerMicrosecond, sample.signals.latches[0], sample.signals.latches[1],
                   sample.signals.evk7_pins});
  return all;
}

nlohmann::json BoardModel::state() {
  std::lock_guard lock(mutex_);
  read_up_to_now_locked();
  return state_locked();
}

nlohmann::json BoardModel::state_locked() const {
  nlohmann::json programs = nlohmann::json::array();
  for (const Panel& panel : panels_) {
    nlohmann::json program = task_json(panel);
    program["console"] = panel.console;
    programs.push_back(std::move(program));
  }
  return {{"time", time_},
          {"lcd", lcd_json(lcd_)},
          {"latches", latches_json(latches_)},
          {"evk7", evk7_json(evk7_)},
          {"rises", rises_json()},
          {"programs", programs},
          {"ports", trace_.rows_json()},
          {"signals", strip_json(strip_)}};
}

std::string BoardModel::trace_csv() {
  std::lock_guard lock(mutex_);
  read_up_to_now_locked();
  return trace_.csv();
}

std::string BoardModel::signals_vcd() {
  std::lock_guard lock(mutex_);
  read_up_to_now_locked();
  std::ostringstream out;
  VcdWriter writer(out, signals_since_, before_signals_);
  for (const SignalSample& sample : signals_) writer.write(sample);
  // Carries the dump on to the current bus time, so levels that have not changed since the last
  // sample still show their length.
  writer.finish(signal_time(time_));
  return std::move(out).str();
}

void BoardModel::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  // The others hear this frame's changes first; the state the new one hears holds them.
  catch_up_locked();
  tell_frame();
  // The newcomer joins only after tell_frame has emptied dirty_, and the lock is held throughout,
  // so the next frame starts exactly where this state ends. One that returns false at once is
  // never added.
  if (listener(json_text({{"kind", "state"}, {"state", state_locked()}}))) listeners_.push_back(std::move(listener));
}

std::size_t BoardModel::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void BoardModel::tell_frame() {
  // Emptied even when nobody listens; otherwise changes would pile up until the first listener
  // came.
  Dirty dirty = std::exchange(dirty_, {});
  if (listeners_.empty()) return;
  // After a loss the separate changes are incomplete, so the whole state replaces them all.
  if (dirty.fresh) {
    tell({{"kind", "state"}, {"state", state_locked()}});
    told_time_ = time_;
    return;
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
  if (dirty.first_row_id) tell({{"kind", "ports"}, {"ports", trace_.rows_json(*dirty.first_row_id)}});
  if (!dirty.strip.empty())
    tell({{"kind", "signals"}, {"samples", strip_json({dirty.strip.begin(), dirty.strip.end()})}});
  // The page's clock follows the bus, which task waits move with no change at all.
  if (time_ != told_time_ || std::chrono::steady_clock::now() - told_at_ >= heartbeat_)
    tell({{"kind", "time"}, {"time", time_}});
  told_time_ = time_;
}

// Runs with mutex_ held, so a listener that calls state() or listen() on this model would lock
// itself up. Any event told resets the heartbeat.
void BoardModel::tell(const nlohmann::json& event) {
  if (listeners_.empty()) return;
  told_at_ = std::chrono::steady_clock::now();
  const std::string text = json_text(event);
  // The text is made once for everyone, and a listener that returns false is removed in the same
  // pass that called it.
  std::erase_if(listeners_, [&](const Listener& listener) { return !listener(text); });
}

}  // namespace qx9
