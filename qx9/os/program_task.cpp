/*
 * Runs a program's main routine on a thread of its own, and its queued CGI calls either on that
 * thread or on a second one. start() leads to run(), which runs the program, cleans up after it,
 * refuses the calls still queued and only then marks the task finished. The queue, the stop flag
 * and the sleeping in block() meet under wait_mutex_, while the end is signalled under end_mutex_.
 * A stop is only a flag, which takes effect where the program's code reaches a check and an
 * exception unwinds it.
 */
#include "qx9/os/program_task.h"

#include <exception>
#include <stdexcept>

#include "qx9/os/controller.h"
#include "qx9/os/turns.h"

namespace qx9 {
namespace {

thread_local ProgramTask* current_task = nullptr;
// A new thread starts with this role and no task, so run_queued_calls, which turns back inside a
// CGI call, does its work on the call thread.
thread_local ProgramTask::Role current_task_role = ProgramTask::Role::kMainRoutine;

}  // namespace

// executable_ is declared before heap_, so it already holds the program when heap_ asks for the
// name; the parameter has been moved from by then.
ProgramTask::ProgramTask(Controller& controller, std::unique_ptr<Executable> executable,
                         std::vector<std::string> arguments, ConsoleSink console)
    : controller_(controller),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      console_(std::move(console)),
      heap_(executable_->name(), controller.segments(), controller.diagnostics()),
      dos_(controller.dos().console_input()),
      turns_(controller.clock().turns()) {}

// The stop is asked for before the join, which would otherwise wait forever for a program without
// an end of its own.
ProgramTask::~ProgramTask() {
  request_stop();
  join();
}

DosSystem& ProgramTask::dos_system() { return controller_.dos(); }
Diagnostics& ProgramTask::diagnostics() { return controller_.diagnostics(); }

void ProgramTask::serve_while_waiting() {
  run_queued_calls();
  check_stop();
}

void ProgramTask::end_program(int exit_value) {
  // ProgramEnded is meant for run_main's catch; thrown in a call it would unwind the call and
  // leave the main routine running.
  if (current_role() == Role::kCgiCall) throw std::logic_error(name() + ": program end called from a CGI function");
  throw ProgramEnded{exit_value};
}

ProgramTask* ProgramTask::current() { return current_task; }
ProgramTask::Role ProgramTask::current_role() { return current_task_role; }

// Scopes nest: a call run on the main thread puts its role over the main routine's, and the
// destructor brings the earlier task and role back.
ProgramTask::Scope::Scope(ProgramTask& task, Role role)
    : previous_task_(current_task), previous_role_(current_task_role), segments_(&task.controller().segments()) {
  current_task = &task;
  current_task_role = role;
}

ProgramTask::Scope::~Scope() {
  current_task = previous_task_;
  current_task_role = previous_role_;
}

void ProgramTask::start() {
  // Taken before the thread exists, so no vector the program sets itself can be in it.
  startup_vectors_ = controller_.vectors().snapshot();
  if (turns_) turns_->enter(*this);
  thread_ = std::thread([this] { run(); });
}

int ProgramTask::join() {
  if (thread_.joinable()) thread_.join();
  return exit_value_;
}

// False means that the interrupt or the deadline came first. run() sets finished_ under the same
// mutex, so an end between the test and the sleep is not missed.
bool ProgramTask::await_end(std::stop_token interrupt, std::optional<std::chrono::steady_clock::time_point> until) {
  std::unique_lock lock(end_mutex_);
  const auto ended = [this] { return finished_.load(); };
  if (until) return end_signal_.wait_until(lock, interrupt, *until, ended);
  return end_signal_.wait(lock, interrupt, ended);
}

std::string ProgramTask::busy_with() const {
  const CgiFunction* function = call_function();
  // The start time decides, since call_ended resets only that and leaves the function of the last
  // call in place.
  const bool in_call = call_began_at().time_since_epoch().count() != 0 && function != nullptr;
  const std::string where = in_call ? executable_->where_now(*function) : executable_->main_routine_now();
  return (in_call ? "a call of " + function->name : std::string("its main routine")) +
         (where.empty() ? "" : " at " + where);
}

ProgramTask::State ProgramTask::state() const {
  if (!finished_) return State::kRunning;
  // A program may return 130 by itself; without a stop request that counts as ended, not stopped.
  return exit_value_ == kStoppedExitValue && stop_ ? State::kStopped : State::kEnded;
}

void ProgramTask::request_stop() {
  {
    // The flag changes under the mutex block() holds from its check until it sleeps, so the wakeup
    // cannot fall in between.
    std::lock_guard lock(wait_mutex_);
    stop_ = true;
    wakeup_.notify_all();
  }
  if (turns_) turns_->stopping(*this);
}

void ProgramTask::offer_turn() {
  if (turns_ && current_role() == Role::kMainRoutine) turns_->pass(*this);
}

bool ProgramTask::turn_wanted() const { return turns_ && turns_->wanted_by_others(); }

void ProgramTask::check_stop() const {
  if (!stop_) return;
  if (current_role() == Role::kCgiCall) throw CgiCallFault("stopped with the program");
  throw TaskStopped{};
}

void ProgramTask::wake() {
  std::lock_guard lock(wait_mutex_);
  wakeup_.notify_all();
}

// Each round runs queued calls, then looks for a stop, then asks done(), and sleeps with the lock
// held since those checks. done() runs under wait_mutex_, so it must not call wake() or
// queue_call() on this task.
void ProgramTask::block(const std::function<bool()>& done, std::optional<Clock::time_point> deadline,
                        bool stoppable) {
  const bool main_routine = current_role() == Role::kMainRoutine;
  const bool serves_calls = executable_->calls_on_own_thread() && main_routine;
  // The turn goes to the others while the main routine waits, however the wait ends.
  struct Aside {
    Turns* turns;
    ProgramTask& task;
    ~Aside() {
      if (turns) turns->wait_ends(task);
    }
  } aside{main_routine ? turns_ : nullptr, *this};
  if (aside.turns) aside.turns->wait_begins(*this);
  // Declared after aside and so released before it: wait_ends runs with the mutex free.
  std::unique_lock lock(wait_mutex_);
  for (;;) {
    while (serves_calls && !queued_calls_.empty()) {
      lock.unlock();
      run_queued_calls();
      lock.lock();
    }
    if (stoppable) check_stop();
    if (done()) return;
    if (!deadline) {
      wakeup_.wait(lock);
    } else if (wakeup_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      // A timeout returns without asking done() again; the caller has to look for itself what
      // became of its condition.
      if (stoppable) check_stop();
      return;
    }
  }
}

void ProgramTask::queue_call(QueuedCall call) {
  std::unique_lock lock(wait_mutex_);
  if (!accepting_calls_) {
    lock.unlock();
    // Answered on the caller's own thread, with the mutex released so that the call may use this
    // task.
    call(false);
    return;
  }
  queued_calls_.push_back(std::move(call));
  calls_queued_ = true;
  if (executable_->calls_on_own_thread()) {
    wakeup_.notify_all();
    return;
  }
  // Started by the first call that needs it, under the lock, so two callers cannot both start one.
  if (!call_thread_.joinable()) call_thread_ = std::thread([this] { serve_calls_off_the_main_thread(); });
  call_thread_wakeup_.notify_one();
}

void ProgramTask::run_queued_calls() {
  if (current_role() == Role::kCgiCall) return;
  std::unique_lock lock(wait_mutex_);
  while (!queued_calls_.empty()) {
    QueuedCall call = queued_calls_.pop_front();
    calls_queued_ = !queued_calls_.empty();
    lock.unlock();
    {
      const Scope scope(*this, Role::kCgiCall);
      call(true);
    }
    // Gone before the lock is taken again: what it held may wake this task.
    call = nullptr;
    lock.lock();
  }
}

void ProgramTask::serve_calls_off_the_main_thread() {
  std::unique_lock lock(wait_mutex_);
  for (;;) {
    call_thread_wakeup_.wait(lock, [this] { return !queued_calls_.empty() || !accepting_calls_; });
    // Woken with nothing queued means that calls are no longer accepted; as long as some are
    // queued, the thread goes on running them.
    if (queued_calls_.empty()) return;
    lock.unlock();
    run_queued_calls();
    lock.lock();
  }
}

// Once accepting_calls_ is false, queue_call refuses newcomers itself, so the queue taken out here
// is the last. Its calls are answered after the lock is released.
void ProgramTask::refuse_queued_calls() {
  RingQueue<QueuedCall> refused;
  {
    std::lock_guard lock(wait_mutex_);
    accepting_calls_ = false;
    std::swap(refused, queued_calls_);
    calls_queued_ = false;
    wakeup_.notify_all();
    call_thread_wakeup_.notify_all();
  }
  while (!refused.empty()) refused.pop_front()(false);
}

// On every call: plain stores, no fences; the deadline's watch may see a call a
// little late, never one that did not happen.
void ProgramTask::call_began(const CgiFunction& function) {
  call_function_.store(&function, std::memory_order_relaxed);
  // Stored after the function and with release, so a reader that sees this time first does not
  // then read an earlier call's function.
  call_began_at_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

void ProgramTask::call_ended() {
  call_began_at_.store(0, std::memory_order_release);
  if (call_overdue_.load(std::memory_order_relaxed)) call_overdue_.store(false, std::memory_order_relaxed);
}

// Marks first and compares afterwards. If the watch saw a call begin at 500 and the start now
// reads 0 or 900, that call has returned and the mark is taken back.
bool ProgramTask::mark_call_overdue(Clock::time_point began) {
  if (call_overdue_.exchange(true)) return false;
  if (call_began_at_.load() == began.time_since_epoch().count()) return true;
  call_overdue_ = false;  // it returned meanwhile
  return false;
}

void ProgramTask::run() {
  const Scope scope(*this, Role::kMainRoutine);
  if (turns_) turns_->first_turn(*this);
  exit_value_ = run_main();
  // Needs exit_value_ already set, since it stays silent about leftover entries and files of a
  // stopped program.
  clean_up();
  if (turns_) turns_->leave(*this);
  refuse_queued_calls();
  if (call_thread_.joinable()) call_thread_.join();
  {
    std::lock_guard lock(end_mutex_);
    finished_ = true;
  }
  end_signal_.notify_all();
  // Whoever shows the machine reads the programs' ends with its events: now, not
  // at its next idle look.
  controller_.boards().tap().ring();
}

int ProgramTask::run_main() {
  // As DOS passes it: one command tail.
  std::string tail;
  // Arguments "a" and "b" become " a b"; one that contains a blank is no longer told apart from
  // two.
  for (const std::string& argument : arguments_) tail += " " + argument;
  try {
    return executable_->run_main(*this, tail);
  } catch (const ProgramEnded& end) {
    return end.exit_value;
  } catch (const TaskStopped&) {
    run_exit_procedure();
    return kStoppedExitValue;
  } catch (const std::exception& fault) {
    controller_.diagnostics().guest_error("{}: ended by {}", name(), fault.what());
    return kFaultExitValue;
  }
}

// A program stopped from outside still runs its exit procedure, as DOS runs a
// program's exit chain when Ctrl-Break ends it.
void ProgramTask::run_exit_procedure() {
  // Taken out before it runs, so a halt inside the procedure finds none left and cannot start it
  // again.
  const std::function<void()> procedure = std::exchange(exit_procedure_, nullptr);
  if (!procedure) return;
  // stop_ is still set; without this mark the procedure's first service call would throw
  // TaskStopped at stop_point.
  ending_ = true;
  try {
    procedure();
  } catch (const ProgramEnded&) {
  } catch (const TaskStopped&) {
  } catch (const std::exception& fault) {
    controller_.diagnostics().guest_error("{}: exit procedure ended by {}", name(), fault.what());
  }
}

void ProgramTask::clean_up() {
  // No entry outlives its program. A program stopped from outside had no chance
  // to remove its own: that is no mistake of the program's.
  for (const std::string& path : controller_.cgi().remove_all_of(*this)) {
    if (exit_value_ != kStoppedExitValue)
      controller_.diagnostics().guest_error("{} ended with \"{}\" still installed; removed", name(), path);
  }
  const std::size_t files = dos_.handles.close_all();
  if (files != 0 && exit_value_ != kStoppedExitValue)
    controller_.diagnostics().guest_error("{}: {} file handle(s) still open at program end; closed", name(), files);
  // Unlike entries and files, unfreed blocks are reported for a stopped program too.
  const auto [blocks, bytes] = heap_.release_all();
  if (blocks != 0)
    controller_.diagnostics().guest_error("{}: {} heap block(s) of {} bytes not freed at program end", name(), blocks,
                                          bytes);
}

}  // namespace qx9
