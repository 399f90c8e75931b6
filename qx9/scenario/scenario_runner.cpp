/*
 * Runs a scenario's steps in order against a controller and web server of its own and stops at the
 * first that fails. ScenarioRun copies the drive, starts the programs and collects their console
 * output and the diagnostics through callbacks that take a mutex and then wake the clock. For each
 * step it lets the programs settle, then std::visit picks the perform() for the action. A failed
 * check is thrown as StepFailed and becomes that step's outcome, while other exceptions end the
 * run as ScenarioOutcome::failure.
 */
#include "qx9/scenario/scenario_runner.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "qx9/gateway/web_server.h"
#include "qx9/os/virtual_clock.h"
#include "qx9/scenario/byte_excerpt.h"
#include "qx9/scenario/http_client.h"

namespace qx9::scenario {
namespace {

using HostClock = VirtualClock::HostClock;

// The most diagnostics a failure shows of those no step expected.
constexpr std::size_t kShownDiagnostics = 5;
// How long requests in flight may take once the scenario is over.
constexpr std::chrono::milliseconds kStopGrace{500};

// A fresh copy of the drive, with the scenario's files written into it, removed
// after the scenario: nothing a program writes reaches the folder it came from.
class DriveCopy {
 public:
  DriveCopy(const std::filesystem::path& from, const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
    std::string name = (std::filesystem::temp_directory_path() / "qx9-scenario-XXXXXX").string();
    // mkdtemp makes the folder and writes its unique name over the X's, so it needs a string it
    // may change.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder for the drive's copy");
    folder_ = name;
    std::filesystem::copy(from, folder_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    for (const auto& [path, contents] : files) {
      // The files are written after the copy, so one with the same path as a file of the drive
      // replaces it. Folders that the drive lacks are made on the way.
      const std::filesystem::path target = folder_ / path;
      std::filesystem::create_directories(target.parent_path());
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
      if (!out) throw std::runtime_error("cannot write " + path.string() + " into the drive's copy");
    }
  }
  ~DriveCopy() {
    // A destructor must not throw, so the error code takes whatever goes wrong and the folder is
    // then left behind.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  DriveCopy(const DriveCopy&) = delete;
  DriveCopy& operator=(const DriveCopy&) = delete;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Thrown by a step that fails: its message.
struct StepFailed {
  // StepFailed is no std::exception, so the handlers for those do not catch it: run() turns it
  // into a failed step instead of a failed scenario.
  std::string message;
};

// An empty text to contain is found in any text, while an empty exact text matches nothing but an
// empty one.
bool matches(const TextMatch& match, std::string_view text) {
  return match.kind == TextMatch::Kind::kExact ? text == match.text : text.find(match.text) != std::string_view::npos;
}

// What `got` lacks, shown under `what` ("console").
std::string mismatch(const std::string& what, const TextMatch& match, std::string_view got) {
  if (match.kind == TextMatch::Kind::kExact) return what + " " + difference(match.text, got);
  return what + ": expected it to contain " + escaped(match.text) + "\ngot:      " + escaped(got);
}

// Expected and seen accesses both go through this before they are compared, so two accesses are
// equal exactly when their texts are. The time is left out because a scenario does not give one.
std::string access_text(const PortAccess& access) {
  const char* direction = access.kind == PortAccessKind::kOut8 ? "out" : access.kind == PortAccessKind::kIn8 ? "in" : "in16";
  return fmt::format("{} {} {}", direction, Hex{access.port, 3}, Hex{access.value, access.kind == PortAccessKind::kIn16 ? 4 : 2});
}

// Header names do not depend on case in HTTP; their values are compared as they are. Giving
// std::equal both ends makes names of different lengths unequal.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

class ScenarioRun {
 public:
  ScenarioRun(const Scenario& scenario, const ProgramLookup& lookup, const std::filesystem::path& shipped_drive)
      : drive_(scenario.drive.value_or(shipped_drive), scenario.files) {
    auto clock = std::make_unique<VirtualClock>();
    // The controller takes over the clock, so a plain pointer is kept first. It must be set before
    // the controller is built, as the callback given to it uses clock_.
    clock_ = clock.get();
    controller_ = std::make_unique<Controller>(drive_.folder(), std::move(clock),
                                               [this](std::string_view line) { said(line); });
    // Port 0 lets the system choose a free port, so several runs on one host do not collide;
    // requests take the address from the server's url().
    server_ = std::make_unique<WebServer>(*controller_, HttpServerOptions{.host = "127.0.0.1", .port = 0});
    for (const Program& program : scenario.programs) {
      const ProgramStarter start = lookup(program.what);
      consoles_[program.name];
      // The name is copied into the callback, which may be called long after this loop has moved
      // on.
      tasks_[program.name] = &start(*controller_, program.arguments,
                                    [this, name = program.name](std::string_view bytes) { written(name, bytes); });
    }
  }
  ~ScenarioRun() {
    // The server works on the controller, so it is stopped first and requests in flight get their
    // grace while the programs still run.
    server_->stop(kStopGrace);
    controller_->stop_all();
  }
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  StepOutcome run(const Step& step) {
    StepOutcome outcome{&step, true, ""};
    // Must be taken before step_began_ moves on. If three steps begin at bus times 100, 250 and
    // 400, the third looks at accesses from 250.
    trace_from_ = step_began_;
    try {
      // One deadline covers both the settling and the waiting of the step itself, so a slow start
      // leaves less for the wait.
      const HostClock::time_point deadline = HostClock::now() + step.timeout;
      if (clock_->settle(*controller_, deadline) != VirtualClock::Outcome::kDone)
        throw StepFailed{"the programs did not all come to a task wait within " + shown(step.timeout) +
                         " (" + running() + ")"};
      step_began_ = controller_->bus().now();
      // The type of the action picks the overload, so an action type without its perform() does
      // not compile.
      std::visit([&](const auto& action) { perform(action, step, deadline); }, step.action);
    } catch (const StepFailed& failed) {
      outcome.passed = false;
      outcome.message = failed.message;
      // These two steps already list the diagnostics in their own message, which would otherwise
      // show them twice.
      if (!std::holds_alternative<ExpectDiagnostic>(step.action) &&
          !std::holds_alternative<ExpectNoDiagnostics>(step.action))
        outcome.message += unexpected_diagnostics();
    }
    return outcome;
  }

 private:
  static std::string shown(Duration duration) {
    return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  }

  void said(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      diagnostics_.emplace_back(line);
    }
    // The lock is released before the clock is woken, so that a condition which reads the console
    // or the diagnostics can take the mutex at once.
    clock_->notify();
  }
  void written(const std::string& program, std::string_view bytes) {
    {
      std::lock_guard lock(mutex_);
      consoles_[program].append(bytes);
    }
    clock_->notify();
  }
  // Returns a copy, because a program may append more as soon as the lock is gone.
  std::string console(const std::string& program) {
    std::lock_guard lock(mutex_);
    return consoles_[program];
  }
  std::vector<std::string> diagnostics_since(std::size_t first) {
    std::lock_guard lock(mutex_);
    return {diagnostics_.begin() + static_cast<std::ptrdiff_t>(std::min(first, diagnostics_.size())),
            diagnostics_.end()};
  }
  std::string running() {
    std::string names;
    for (const auto& [name, task] : tasks_) {
      if (!task->finished()) names += (names.empty() ? "" : ", ") + name;
    }
    return names.empty() ? "none runs" : "running: " + names;
  }
  std::string unexpected_diagnostics() {
    const std::vector<std::string> lines = diagnostics_since(diagnostics_seen_);
    std::string shown;
    // The latest lines are kept: of 8 new ones, first is 3 and the last 5 are shown.
    const std::size_t first = lines.size() > kShownDiagnostics ? lines.size() - kShownDiagnostics : 0;
    for (std::size_t i = first; i < lines.size(); ++i) shown += "\nsaid:     " + lines[i];
    return shown;
  }
  ProgramTask& task(const std::string& program) { return *tasks_.at(program); }
  std::string ended(const std::string& program) {
    return fmt::format("{} ended with {}", program, task(program).exit_value());
  }
  // Lets time pass until `done()`; fails with `what` when it does not come.
  void run_until(const std::function<bool()>& done, const HostClock::time_point deadline, const Step& step,
                 const std::string& what) {
    // The two failures are told apart: kTimedOut means the host time ran out, kStill that nothing
    // is left that could make the condition true.
    switch (clock_->run_until(*controller_, done, deadline)) {
      case VirtualClock::Outcome::kDone: return;
      case VirtualClock::Outcome::kTimedOut: throw StepFailed{what + " within " + shown(step.timeout)};
      case VirtualClock::Outcome::kStill: throw StepFailed{what + ": every program has ended"};
    }
  }

  void perform(const Request& request, const Step& step, HostClock::time_point) {
    HttpAnswer answer;
    try {
      // The target's leading slash, which the reader insists on, is dropped before the target is
      // joined to the url. The exchange gets the step's full timeout, not what the settling left
      // of it.
      answer = http_exchange(request.method, server_->url() + request.target.substr(1), request.headers,
                             request.body ? &*request.body : nullptr,
                             std::chrono::duration_cast<std::chrono::milliseconds>(step.timeout));
    } catch (const std::runtime_error& error) {
      throw StepFailed{std::string("no answer: ") + error.what()};
    }
    if (request.status && answer.status != *request.status)
      throw StepFailed{fmt::format("status: expected {}, got {}\nbody:     {}", *request.status, answer.status,
                                   escaped(answer.body))};
    for (const auto& [name, value] : request.expected_headers) {
      const std::string& wanted = name;
      // The first header of that name is the one compared; a later one with the same name is not
      // looked at.
      const auto header = std::find_if(answer.headers.begin(), answer.headers.end(),
                                       [&wanted](const auto& got) { return same_name(got.first, wanted); });
      if (header == answer.headers.end()) throw StepFailed{"header " + name + ": expected " + escaped(value) + ", got none"};
      if (header->second != value)
        throw StepFailed{"header " + name + " " + difference(value, header->second)};
    }
    if (request.exact_body && answer.body != *request.exact_body)
      throw StepFailed{"body " + difference(*request.exact_body, answer.body)};
    for (const std::string& part : request.contains) {
      if (answer.body.find(part) == std::string::npos)
        throw StepFailed{mismatch("body", {TextMatch::Kind::kContains, part}, answer.body)};
    }
  }

  void check_console(const std::string& program, const TextMatch& match) {
    const std::string got = console(program);
    if (matches(match, got)) return;
    throw StepFailed{mismatch("console", match, got)};
  }

  void perform(const WaitConsole& wait, const Step& step, HostClock::time_point deadline) {
    ProgramTask& waited = task(wait.program);
    // For an exact text the wait also ends once the console is as long as the text. Output is only
    // appended, so a console reading "ERROR" can no longer become "READY", and the step fails now
    // instead of at the deadline.
    const auto shows = [&] {
      const std::string got = console(wait.program);
      return matches(wait.match, got) ||
             (wait.match.kind == TextMatch::Kind::kExact && got.size() >= wait.match.text.size());
    };
    try {
      run_until([&] { return shows() || waited.finished(); }, deadline, step, "no such console text");
    } catch (const StepFailed& failed) {
      throw StepFailed{failed.message + "\n" + mismatch("console", wait.match, console(wait.program))};
    }
    // Asked again after the wait, because the program may have printed the text and ended before
    // the condition was next checked.
    if (!shows())
      throw StepFailed{ended(wait.program) + " before its console showed it\n" +
                       mismatch("console", wait.match, console(wait.program))};
    // The wait may have ended on length alone, so the text itself is still to be compared.
    check_console(wait.program, wait.match);
  }

  void perform(const ExpectConsole& expect, const Step&, HostClock::time_point) {
    check_console(expect.program, expect.match);
  }

  void perform(const WaitExit& wait, const Step& step, HostClock::time_point deadline) {
    ProgramTask& waited = task(wait.program);
    run_until([&] { return waited.finished(); }, deadline, step, wait.program + " did not end");
    if (waited.exit_value() != wait.value)
      throw StepFailed{fmt::format("exit value: expected {}, got {}", wait.value, waited.exit_value())};
  }

  void perform(const ExpectLcd& expect, const Step&, HostClock::time_point) {
    const LcdState state = controller_->boards().lcd().state();
    const std::array<std::string, LcdState::kRows> lines = state.visible_lines();
    for (std::size_t row = 0; row < expect.lines.size(); ++row) {
      const std::string& want = expect.lines[row];
      // A full line has to be equal, trailing blanks included; a shorter one is a beginning, so an
      // empty line accepts whatever the display shows there.
      const bool same = want.size() == LcdState::kVisibleColumns ? lines[row] == want : lines[row].starts_with(want);
      if (!same)
        throw StepFailed{fmt::format("LCD line {}{}:\nexpected: {}\ngot:      {}", row,
                                     want.size() == LcdState::kVisibleColumns ? "" : " to begin with", escaped(want),
                                     escaped(lines[row]))};
    }
    if (expect.display_on && state.display_on != *expect.display_on)
      throw StepFailed{fmt::format("LCD display: expected {}, got {}", *expect.display_on ? "on" : "off",
                                   state.display_on ? "on" : "off")};
    if (expect.cursor) {
      const std::optional<GlassPosition> cursor = state.cursor();
      const std::string got = cursor ? fmt::format("row {} column {}", cursor->row, cursor->column) : "in CGRAM";
      if (!cursor || cursor->row != expect.cursor->first || cursor->column != expect.cursor->second)
        throw StepFailed{fmt::format("LCD cursor: expected row {} column {}, got {}", expect.cursor->first,
                                     expect.cursor->second, got)};
    }
  }

  void perform(const ExpectLatch& expect, const Step&, HostClock::time_point) {
    const std::uint8_t got = controller_->boards().latches().latch(expect.port - ZentaLatches::kFirstPort);
    if (got != expect.value)
      throw StepFailed{fmt::format("latch {}: expected {}, got {}", Hex{expect.port, 3}, Hex{expect.value}, Hex{got})};
  }

  void perform(const ExpectPins& expect, const Step&, HostClock::time_point) {
    const Evk7Port& evk7 = controller_->boards().evk7();
    if (expect.levels && evk7.pin_levels() != *expect.levels)
      throw StepFailed{fmt::format("EVK7 pins: expected {}, got {}", Hex{*expect.levels}, Hex{evk7.pin_levels()})};
    if (expect.latch && evk7.outputs() != *expect.latch)
      throw StepFailed{fmt::format("EVK7 latch: expected {}, got {}", Hex{*expect.latch}, Hex{evk7.outputs()})};
  }

  void perform(const SetPin& set, const Step&, HostClock::time_point) {
    controller_->boards().evk7().drive_input(set.pin, set.level);
  }
  void perform(const ReleasePin& release, const Step&, HostClock::time_point) {
    controller_->boards().evk7().release_input(release.pin);
  }

  void perform(const ExpectTrace& expect, const Step&, HostClock::time_point) {
    const std::vector<PortAccess> log = controller_->bus().log();
    // When the log is full and its oldest entry is later than the start of the range, earlier
    // accesses may have dropped out, and comparing the rest would blame the wrong one.
    if (!log.empty() && log.size() == PortBus::kLogCapacity && log.front().time > trace_from_)
      throw StepFailed{fmt::format("more than the {} accesses the log keeps since the previous step",
                                   PortBus::kLogCapacity)};
    std::vector<std::string> got, want;
    for (const PortAccess& access : log) {
      // An access at exactly trace_from_ belongs to the range.
      if (access.time < trace_from_) continue;
      if (!expect.ports.empty() && std::find(expect.ports.begin(), expect.ports.end(), access.port) == expect.ports.end())
        continue;
      got.push_back(access_text(access));
    }
    for (const PortAccess& access : expect.accesses) want.push_back(access_text(access));
    if (got == want) return;
    // Finds the first place where the lists part. With 3 expected and 2 seen that agree, at is 2
    // and the message says "access 3 of 3 expected, 2 seen", with "no more" as what was got.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    throw StepFailed{fmt::format("trace: access {} of {} expected, {} seen\nexpected: {}\ngot:      {}", at + 1,
                                 want.size(), got.size(), at < want.size() ? want[at] : "no more",
                                 at < got.size() ? got[at] : "no more")};
  }

  void perform(const Advance& advance, const Step& step, HostClock::time_point deadline) {
    const BusTime until = controller_->bus().now() + advance.microseconds;
    // The goal is a bus time, the deadline a host time. Just running out of host time fails the
    // step; the other outcomes pass.
    if (clock_->advance_to(*controller_, until, deadline) == VirtualClock::Outcome::kTimedOut)
      throw StepFailed{"time did not reach its end within " + shown(step.timeout) + " (" + running() + ")"};
  }

  // Sleeps in host time, unlike an advance, and the step's timeout does not cut it short.
  void perform(const Delay& delay, const Step&, HostClock::time_point) { std::this_thread::sleep_for(delay.duration); }

  void perform(const ExpectDiagnostic& expect, const Step&, HostClock::time_point) {
    const std::vector<std::string> lines = diagnostics_since(diagnostics_seen_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!matches(expect.match, lines[i])) continue;
      // Lines before the match count as seen too. If the second of three new lines matches,
      // diagnostics_seen_ grows by 2 and the third stays for later steps.
      diagnostics_seen_ += i + 1;
      return;
    }
    std::string got;
    for (const std::string& line : lines) got += "\ngot:      " + line;
    throw StepFailed{"diagnostic: expected " + std::string(expect.match.kind == TextMatch::Kind::kExact ? "" : "one containing ") +
                     escaped(expect.match.text) + (got.empty() ? "\ngot:      none" : got)};
  }

  void perform(const ExpectNoDiagnostics&, const Step&, HostClock::time_point) {
    const std::vector<std::string> lines = diagnostics_since(diagnostics_seen_);
    if (lines.empty()) return;
    std::string got;
    for (const std::string& line : lines) got += "\ngot:      " + line;
    throw StepFailed{"diagnostics: expected none" + got};
  }

  // Declared first and so destroyed last: the programs' drive has to be there until the controller
  // is gone.
  DriveCopy drive_;
  // Guards consoles_ and diagnostics_, which the callbacks fill. Standing before the controller,
  // all three outlive it and its callbacks.
  std::mutex mutex_;
  std::map<std::string, std::string> consoles_;
  std::vector<std::string> diagnostics_;
  std::size_t diagnostics_seen_ = 0;  // those an expect-diagnostic took, or passed over
  // A trace step looks at the accesses since the previous step began, once every
  // program waited, which is a bus time the same in every run: what that step made
  // happen and what came of it. The first looks from the start.
  BusTime step_began_ = 0;
  BusTime trace_from_ = 0;
  // Owned by the controller, like the time it keeps; valid as long as controller_ is.
  VirtualClock* clock_ = nullptr;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<WebServer> server_;
  std::map<std::string, ProgramTask*> tasks_;
};

}  // namespace

bool ScenarioOutcome::passed() const {
  // Steps after a failed one are not in the list, so a run cut short is recognised by the failed
  // step at its end. A scenario without steps passes if its setup did.
  return failure.empty() && std::all_of(steps.begin(), steps.end(), [](const StepOutcome& step) { return step.passed; });
}

ScenarioOutcome run_scenario(const Scenario& scenario, const ProgramLookup& lookup,
                             const std::filesystem::path& shipped_drive,
                             const std::function<void(const StepOutcome&)>& on_step) {
  ScenarioOutcome outcome;
  // The outcome points into the scenario, here and in each StepOutcome, so the scenario must
  // outlive it.
  outcome.scenario = &scenario;
  const HostClock::time_point start = HostClock::now();
  try {
    ScenarioRun run(scenario, lookup, shipped_drive);
    for (const Step& step : scenario.steps) {
      outcome.steps.push_back(run.run(step));
      // Called before the loop may end, so the failing step is reported too. The reference is good
      // for the call alone, as the next push_back can move the outcomes. An empty on_step would
      // throw here and end as a failure.
      on_step(outcome.steps.back());
      if (!outcome.steps.back().passed) break;
    }
  } catch (const std::exception& error) {
    outcome.failure = error.what();
  }
  // The run was destroyed at the end of the try block, so this time includes stopping the server
  // and the programs.
  outcome.host_time = HostClock::now() - start;
  return outcome;
}

}  // namespace qx9::scenario
