/*
 * Runs a scenario's steps in order against a controller made for that run. run_scenario builds a
 * ScenarioRun, which copies the drive, starts the controller, a web server on loopback and the
 * programs, and is then given the steps until one fails. A step first lets the programs settle on
 * the virtual clock, then goes to the perform overload for its action. A failed step throws
 * StepFailed, which run turns into its StepOutcome; another exception ends the scenario and
 * becomes its error. end stops the server and the programs, and the destructor calls it when
 * nothing else has.
 */
#include "qx9/scenario/scenario_runner.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "qx9/gateway/web_server.h"
#include "qx9/os/kept_until_exit.h"
#include "qx9/os/virtual_clock.h"
#include "qx9/scenario/answer_checks.h"
#include "qx9/scenario/board_checks.h"
#include "qx9/scenario/console_feed.h"
#include "qx9/scenario/drive_copy.h"
#include "qx9/scenario/program_output.h"
#include "qx9/scenario/trace_record.h"

namespace qx9::scenario {
namespace {

using HostClock = VirtualClock::HostClock;

// The most diagnostics a failure shows of those no step expected.
constexpr std::size_t kShownDiagnostics = 5;
// How long requests in flight may take once the scenario is over, and then its
// programs to end: the next scenario runs within a second whatever they do.
constexpr std::chrono::milliseconds kStopGrace{500};
// Counted from when the server has stopped: with the grace above, the two come to 900 ms, which
// leaves a little of the second.
constexpr std::chrono::milliseconds kEndGrace{400};
constexpr BusTime kTick = TaskClock::kChipTickMicroseconds;

// Thrown by a step that fails.
struct StepFailed {
  std::string message;
  std::vector<std::string> responses = {};
  // What kept the step from being judged, an interrupt or a program that cannot start, as opposed
  // to a check that failed; reported as an error.
  bool stopped = false;
  // A program could not be started or loaded, which the report files under setup and not under the
  // step's kind.
  bool setup = false;
};

std::string shown(Duration duration) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

[[noreturn]] void interrupted() { throw StepFailed{std::string(kInterruptedText), {}, true}; }

// Holds a reference to the scenario, which has to outlive it. The marks, trace positions and count
// of diagnostics seen have no lock, as steps run one after another; what comes from the programs'
// threads goes through ProgramOutput, which has one.
class ScenarioRun {
 public:
  ScenarioRun(const Scenario& scenario, const ProgramLookup& lookup, const std::filesystem::path& shipped_drive,
              std::stop_token interrupt)
      : scenario_(scenario),
        drive_(scenario.drive.value_or(shipped_drive), scenario.files),
        interrupt_(std::move(interrupt)) {
    // The controller takes the clock over, so clock_ is a plain pointer, good only while the
    // controller lives. A console write or a diagnostic calls its notify, so a wait on the clock
    // looks again.
    auto clock = std::make_unique<VirtualClock>();
    clock_ = clock.get();
    output_ = std::make_shared<ProgramOutput>([clock = clock_] { clock->notify(); });
    controller_ = std::make_unique<Controller>(drive_.folder(), std::move(clock),
                                               [output = output_](std::string_view line) { output->said(line); });
    server_ = std::make_unique<WebServer>(*controller_, HttpServerOptions{.host = "127.0.0.1", .port = 0});
    // Every console is there before the first program writes to one.
    for (const Program& program : scenario.programs) {
      starters_[program.name] = lookup(program.what);
      output_->add_console(program.name);
    }
    for (const Program& program : scenario.programs) {
      if (!program.starts_later) start(program);
    }
  }
  // A controller whose programs do not all end is left to the process's end, with
  // its server; the drive's copy goes all the same.
  ~ScenarioRun() {
    end();
    if (left_running_.empty()) return;
    keep_until_exit(std::move(server_));
    keep_until_exit(std::move(controller_));
  }
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  // Stops the server and the programs; says which did not end within the grace.
  std::string end() {
    // run_scenario asks for the text and the destructor calls again: the second call stops nothing
    // and gives the same answer.
    if (std::exchange(ended_, true)) return left_running_;
    // The server goes first, so requests in flight get their grace while the programs still run.
    // Its stop may use up that grace, so the programs' deadline is taken afterwards.
    server_->stop(kStopGrace);
    for (ProgramTask* task : controller_->stop_all_by(HostClock::now() + kEndGrace))
      left_running_ += (left_running_.empty() ? "" : "; ") + task->name() + " did not end: " + task->busy_with() +
                       " still runs";
    return left_running_;
  }

  StepOutcome run(const Step& step) {
    StepOutcome outcome{&step, true, false, "", {}};
    // step_began_ still holds where the step before began. Had steps 1 and 2 begun at positions 0
    // and 4, step 3 gets trace_from_ 4 here and its own start further down, so its trace check
    // covers step 2 and what settling brought.
    trace_from_ = step_began_;
    try {
      // One deadline for the settling and the clock waits of the action; a request counts its own
      // timeout from when it is sent.
      const VirtualClock::Bound bound{HostClock::now() + step.timeout, interrupt_};
      switch (clock_->settle(*controller_, bound)) {
        case VirtualClock::Outcome::kDone: break;
        case VirtualClock::Outcome::kInterrupted: interrupted();
        default:
          throw StepFailed{"the programs did not all come to a task wait within " + shown(step.timeout) + running()};
      }
      check_loaded();
      // Taken before the position is noted, so accesses made while settling belong to the step
      // before.
      trace_.take(controller_->boards().tap(), controller_->bus());
      step_began_ = trace_.position();
      // A new kind of StepAction needs a perform overload of its own, or this does not compile.
      std::visit([&](const auto& action) { perform(action, step, bound); }, step.action);
    } catch (StepFailed& failed) {
      outcome.passed = false;
      outcome.stopped = failed.stopped;
      outcome.setup = failed.setup;
      outcome.message = std::move(failed.message);
      outcome.responses = std::move(failed.responses);
      if (!std::holds_alternative<ExpectDiagnostic>(step.action) &&
          !std::holds_alternative<ExpectNoDiagnostics>(step.action))
        outcome.message += unexpected_diagnostics();
    }
    return outcome;
  }

 private:
  // A program that could not be loaded stops the scenario before what it checks,
  // as one that cannot start does.
  void check_loaded() const {
    // A program that starts later has no task yet and is passed over until it does.
    for (const auto& [name, task] : tasks_) {
      if (!task->finished()) continue;
      if (const std::string why = task->executable().load_failure(); !why.empty())
        throw StepFailed{name + " cannot start: " + why, {}, true, true};
    }
  }

  void start(const Program& program) {
    // Each program reads a console input of its own, which DOS takes at its start.
    const auto feed = std::make_shared<ConsoleFeed>(*clock_);
    feeds_[program.name] = feed;
    controller_->dos().set_console_input(feed);
    // The sink holds the output and the name by value, for a program that does not end may still
    // write after the run is gone.
    tasks_[program.name] = &starters_.at(program.name)(
        *controller_, program.arguments,
        [output = output_, name = program.name](std::string_view bytes) { output->written(name, bytes); });
  }

  // The programs that run rather than wait or have ended: those that hold time.
  // Asked only while time stands still, so the same in every run.
  std::string running() {
    std::string names;
    for (const auto& [name, task] : tasks_) {
      if (!task->finished() && !clock_->waits(*task))
        names += (names.empty() ? "" : ", ") + name + ": " + task->busy_with();
    }
    return names.empty() ? "" : " (running: " + names + ")";
  }
  std::string unexpected_diagnostics() {
    const std::vector<std::string> lines = output_->diagnostics_since(diagnostics_seen_);
    std::string shown;
    // The newest are kept: of eight lines the first three are left out.
    const std::size_t first = lines.size() > kShownDiagnostics ? lines.size() - kShownDiagnostics : 0;
    for (std::size_t i = first; i < lines.size(); ++i) shown += "\nsaid:     " + lines[i];
    return shown;
  }
  ProgramTask& task(const std::string& program) { return *tasks_.at(program); }
  bool all_ended() const {
    return std::all_of(tasks_.begin(), tasks_.end(), [](const auto& each) { return each.second->finished(); });
  }
  // Lets time pass until `done()`; fails with `what` when it does not come.
  void run_until(const std::function<bool()>& done, const VirtualClock::Bound& bound, const Step& step,
                 const std::string& what) {
    switch (clock_->run_until(*controller_, done, bound)) {
      case VirtualClock::Outcome::kDone: return;
      case VirtualClock::Outcome::kTimedOut: throw StepFailed{what + " within " + shown(step.timeout)};
      // Nothing is left that could bring it about, so this fails at once and does not sit out the
      // timeout.
      case VirtualClock::Outcome::kStill:
        throw StepFailed{what + ": every program has ended or waits for console input"};
      case VirtualClock::Outcome::kInterrupted: interrupted();
    }
  }
  void advance_to(BusTime until, const Step& step, const VirtualClock::Bound& bound) {
    switch (clock_->advance_to(*controller_, until, bound)) {
      case VirtualClock::Outcome::kTimedOut: throw StepFailed{"time did not reach its end within " + shown(step.timeout)};
      case VirtualClock::Outcome::kInterrupted: interrupted();
      default: return;
    }
  }

  void perform(const Request& request, const Step& step, const VirtualClock::Bound& bound) {
    HttpAnswer answer;
    try {
      answer = http_exchange(request.method, server_->url() + request.target.substr(1), request.headers,
                             request.body ? &*request.body : nullptr,
                             std::chrono::duration_cast<std::chrono::milliseconds>(step.timeout), bound.interrupt);
    } catch (const std::runtime_error& error) {
      // http_exchange throws the same type for a stop and for a lost connection, so the token
      // tells which it was.
      if (bound.interrupt.stop_requested()) interrupted();
      throw StepFailed{std::string("no answer: ") + error.what()};
    }
    if (const auto differs = answer_differs(request, answer)) throw StepFailed{*differs, {answer_text(answer)}};
  }

  void check_console(const std::string& program, const std::vector<TextCheck>& checks) {
    const std::string got = output_->console(program);
    for (const TextCheck& check : checks) {
      if (!check.holds(got)) throw StepFailed{check.failure("console", got)};
    }
  }

  void perform(const WaitConsole& wait, const Step& step, const VirtualClock::Bound& bound) {
    ProgramTask& waited = task(wait.program);
    // Console text only grows, so once it is as long as an exact text without matching, it can no
    // longer match. For "OK" against "NO" both are two characters: the wait ends and the check
    // after it reports the difference at once.
    const auto shows = [&] {
      const std::string got = output_->console(wait.program);
      return wait.until.holds(got) ||
             (wait.until.kind == TextCheck::Kind::kWhole && got.size() >= wait.until.text.size());
    };
    try {
      run_until([&] { return shows() || waited.finished(); }, bound, step, "no such console text");
    } catch (const StepFailed& failed) {
      throw StepFailed{failed.message + "\n" + wait.until.failure("console", output_->console(wait.program))};
    }
    // Asked again, because the wait may have ended with the program and not with the text.
    if (!shows())
      throw StepFailed{fmt::format("{} ended with {} before its console showed it\n{}", wait.program,
                                   waited.exit_value(), wait.until.failure("console", output_->console(wait.program)))};
    check_console(wait.program, {wait.until});
    check_console(wait.program, wait.then);
  }

  void perform(const ExpectConsole& expect, const Step&, const VirtualClock::Bound&) {
    check_console(expect.program, expect.checks);
  }

  void perform(const ConsoleInputStep& input, const Step&, const VirtualClock::Bound&) {
    // Text given to a program that has ended would go unread without notice, so the step fails.
    if (task(input.program).finished())
      throw StepFailed{fmt::format("{} has ended: nothing reads its console input", input.program)};
    feeds_.at(input.program)->give(input.text, input.ends);
  }

  void perform(const Start& start_step, const Step&, const VirtualClock::Bound&) {
    const auto program = std::find_if(scenario_.programs.begin(), scenario_.programs.end(),
                                      [&](const Program& each) { return each.name == start_step.program; });
    // Turned into a setup failure of this step; left alone, the exception would end the scenario
    // without an outcome for the step.
    try {
      start(*program);
    } catch (const std::exception& error) {
      throw StepFailed{start_step.program + " cannot start: " + error.what(), {}, true, true};
    }
  }

  void perform(const WaitExit& wait, const Step& step, const VirtualClock::Bound& bound) {
    ProgramTask& waited = task(wait.program);
    run_until([&] { return waited.finished(); }, bound, step, wait.program + " did not end");
    if (waited.exit_value() != wait.value)
      throw StepFailed{fmt::format("exit value: expected {}, got {}", wait.value, waited.exit_value())};
  }

  static void check(const std::optional<std::string>& differs) {
    if (differs) throw StepFailed{*differs};
  }
  void perform(const ExpectLcd& expect, const Step&, const VirtualClock::Bound&) {
    check(lcd_differs(controller_->boards(), expect.state));
  }
  void perform(const ExpectLatch& expect, const Step&, const VirtualClock::Bound&) {
    check(latch_differs(controller_->boards(), expect.state));
  }
  void perform(const ExpectPins& expect, const Step&, const VirtualClock::Bound&) {
    check(pins_differ(controller_->boards(), expect.state));
  }

  // Lets time pass tick by tick, looking at the boards each time every program
  // waits, until they agree or `within` has passed.
  void wait_for_boards(BusTime within, const std::function<std::optional<std::string>()>& differs,
                       const std::function<std::string()>& seen, const Step& step, const VirtualClock::Bound& bound) {
    // With within at two and a half ticks the boards are looked at after 0, 1, 2 and 2.5 ticks;
    // with 0, once.
    const BusTime began = controller_->bus().now();
    for (;;) {
      trace_.take(controller_->boards().tap(), controller_->bus());
      const std::optional<std::string> difference = differs();
      if (!difference) return;
      const BusTime now = controller_->bus().now();
      const bool ended = all_ended();
      // Judged after the look at the boards, so a state reached at the last moment or by a
      // program's last act still passes.
      if (now >= began + within || ended)
        throw StepFailed{fmt::format("{}\n{} after {} ticks{}", *difference, seen(), (now - began) / kTick,
                                     ended ? ", every program having ended" : "")};
      advance_to(std::min(began + within, now + kTick), step, bound);
    }
  }
  void perform(const WaitLcd& wait, const Step& step, const VirtualClock::Bound& bound) {
    const Boards& boards = controller_->boards();
    wait_for_boards(wait.within, [&] { return lcd_differs(boards, wait.state); }, [&] { return lcd_seen(boards); },
                    step, bound);
  }
  void perform(const WaitLatch& wait, const Step& step, const VirtualClock::Bound& bound) {
    const Boards& boards = controller_->boards();
    wait_for_boards(wait.within, [&] { return latch_differs(boards, wait.state); },
                    [&] { return latch_seen(boards, wait.state); }, step, bound);
  }
  void perform(const WaitPins& wait, const Step& step, const VirtualClock::Bound& bound) {
    const Boards& boards = controller_->boards();
    wait_for_boards(wait.within, [&] { return pins_differ(boards, wait.state); }, [&] { return pins_seen(boards); },
                    step, bound);
  }

  void perform(const SetPin& set, const Step&, const VirtualClock::Bound&) {
    controller_->boards().evk7().drive_input(set.pin, set.level);
  }
  void perform(const ReleasePin& release, const Step&, const VirtualClock::Bound&) {
    controller_->boards().evk7().release_input(release.pin);
  }

  // The mark is where this step began, after settling, so accesses of the steps before stay out of
  // a check since it.
  void perform(const MarkTrace& mark, const Step&, const VirtualClock::Bound&) { marks_[mark.name] = step_began_; }

  void perform(const ExpectTrace& expect, const Step&, const VirtualClock::Bound&) {
    // "start" is taken before the marks are looked at, so it means the beginning of the record. A
    // name that was not marked makes at throw, which ends the scenario.
    const std::size_t from = !expect.since ? trace_from_ : *expect.since == "start" ? 0 : marks_.at(*expect.since);
    if (const auto differs = trace_differs(expect, trace_.since(from))) throw StepFailed{*differs};
  }

  void perform(const Advance& advance, const Step& step, const VirtualClock::Bound& bound) {
    advance_to(controller_->bus().now() + advance.microseconds, step, bound);
  }

  void perform(const Delay& delay, const Step&, const VirtualClock::Bound& bound) {
    // A wait in host time; the virtual clock is not asked to advance. The lock and the condition
    // are there only because the wait needs them: nobody notifies, and it ends with the duration
    // or a stop.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, bound.interrupt, delay.duration, [] { return false; });
    if (bound.interrupt.stop_requested()) interrupted();
  }

  void perform(const ExpectDiagnostic& expect, const Step&, const VirtualClock::Bound&) {
    const std::vector<std::string> lines = output_->diagnostics_since(diagnostics_seen_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!expect.check.holds(lines[i])) continue;
      // Lines before the match are taken with it: with 2 seen and the match at index 1, 4 are
      // seen, and a later step starts after them.
      diagnostics_seen_ += i + 1;
      return;
    }
    std::string got;
    for (const std::string& line : lines) got += "\ngot:      " + line;
    throw StepFailed{"diagnostic: expected one that " + expect.check.summary() + (got.empty() ? "\ngot:      none" : got)};
  }

  void perform(const ExpectNoDiagnostics& expect, const Step&, const VirtualClock::Bound&) {
    // diagnostics_seen_ stays as it is, so a later step can still expect a line this one let pass.
    std::string got;
    for (const std::string& line : output_->diagnostics_since(diagnostics_seen_)) {
      const bool found = expect.checks.empty() || std::any_of(expect.checks.begin(), expect.checks.end(),
                                                              [&line](const TextCheck& c) { return c.holds(line); });
      if (found) got += "\ngot:      " + line;
    }
    if (!got.empty()) throw StepFailed{"diagnostics: expected none" + std::string(expect.checks.empty() ? "" : " such") + got};
  }

  const Scenario& scenario_;
  // Members go in reverse order: the server before the controller it serves, and the controller
  // before the drive's copy it works on.
  DriveCopy drive_;
  std::stop_token interrupt_;
  bool ended_ = false;
  std::string left_running_;
  VirtualClock* clock_ = nullptr;
  // Shared with the controller's sinks, which hold neither the run nor its members.
  std::shared_ptr<ProgramOutput> output_;
  std::size_t diagnostics_seen_ = 0;  // those an expect-diagnostic took, or passed over
  // A trace step looks at the accesses since the previous step began, once every
  // program waited, which is a place the same in every run: what that step made
  // happen and what came of it. The first looks from the start.
  TraceRecord trace_;
  std::size_t step_began_ = 0;
  std::size_t trace_from_ = 0;
  std::map<std::string, std::size_t> marks_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<WebServer> server_;
  std::map<std::string, ProgramStarter> starters_;
  std::map<std::string, std::shared_ptr<ConsoleFeed>> feeds_;
  // Holds the programs started so far, by pointers that own nothing.
  std::map<std::string, ProgramTask*> tasks_;
};

}  // namespace

// A scenario with no steps and no error passes.
bool ScenarioOutcome::passed() const {
  return error.empty() && std::all_of(steps.begin(), steps.end(), [](const StepOutcome& step) { return step.passed; });
}

// The last step is enough to ask, for a run ends at the first that fails.
bool ScenarioOutcome::stopped() const { return !error.empty() || (!steps.empty() && steps.back().stopped); }

ScenarioOutcome run_scenario(const Scenario& scenario, const ProgramLookup& lookup,
                             const std::filesystem::path& shipped_drive,
                             const std::function<void(const StepOutcome&)>& on_step, std::stop_token interrupt) {
  ScenarioOutcome outcome;
  outcome.scenario = &scenario;
  const HostClock::time_point start = HostClock::now();
  try {
    // Inside the try block, so that the destructor has stopped the programs before host_time is
    // taken.
    ScenarioRun run(scenario, lookup, shipped_drive, interrupt);
    for (const Step& step : scenario.steps) {
      outcome.steps.push_back(run.run(step));
      on_step(outcome.steps.back());
      if (!outcome.steps.back().passed) break;
    }
    // Also after a failed step, so a program that did not end is reported beside it.
    outcome.error = run.end();
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  outcome.host_time = HostClock::now() - start;
  return outcome;
}

}  // namespace qx9::scenario
