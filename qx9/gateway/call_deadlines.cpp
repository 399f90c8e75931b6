#include "qx9/gateway/call_deadlines.h"

#include <string>

namespace qx9 {

CallDeadlines::Watched::Watched(CallDeadlines& owner, ProgramTask& program)
    : deadlines(owner), task(program), slot(DeadlineWatch::shared(), on_due, this) {
  slot.set_owner(&program);
}

DeadlineWatch::Slot& CallDeadlines::slot_of(ProgramTask& task) {
  std::lock_guard lock(mutex_);
  // A task that ended may leave its address to a new one, which then takes its
  // slot: a slot is armed only while a call of the task at that address runs.
  std::unique_ptr<Watched>& watched = watched_[&task];
  if (!watched) watched = std::make_unique<Watched>(*this, task);
  return watched->slot;
}

CallDeadlines::Guard::Guard(CallDeadlines& deadlines, ProgramTask& task) : slot_(deadlines.slot_of(task)) {
  slot_.arm(DeadlineWatch::Clock::now() + deadlines.deadline_);
}

CallDeadlines::Guard::~Guard() { slot_.disarm(); }

void CallDeadlines::on_due(void* context) {
  const Watched& watched = *static_cast<Watched*>(context);
  ProgramTask& task = watched.task;
  const ProgramTask::Clock::time_point began = task.call_began_at();
  const CgiFunction* function = task.call_function();
  if (began.time_since_epoch().count() == 0 || function == nullptr || !task.mark_call_overdue(began)) return;
  const std::string where = task.executable().where_now(*function);
  watched.deadlines.controller_.diagnostics().guest_error(
      "{}: {} has not returned within {} ms{}; its calls are answered 503 until it does", task.name(), function->name,
      watched.deadlines.deadline_.count(), where.empty() ? "" : "; now at " + where);
}

}  // namespace qx9
