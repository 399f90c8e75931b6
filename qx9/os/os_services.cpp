/*
 * Answers the interrupts through which a program calls the operating system. install_os_services
 * puts one wrapper routine behind each of four vectors. A raised interrupt enters its wrapper,
 * which finds the task running on this thread, lets a requested stop end it, offers the turn to
 * other programs and then runs the handler. The handlers first end the task's burst of board
 * writes, then pass the work on to the part of the controller, or the DOS functions, that does it.
 */
#include "qx9/os/os_services.h"

#include <stdexcept>
#include <string_view>

#include "qx9/os/bus_task.h"
#include "qx9/os/cgi_records.h"
#include "qx9/os/controller.h"

namespace qx9 {
namespace {

bool in_cgi_call() { return ProgramTask::current_role() == ProgramTask::Role::kCgiCall; }

ProgramTask& calling_task() {
  ProgramTask* task = ProgramTask::current();
  if (task == nullptr) throw std::logic_error("interrupt raised outside any program");
  return *task;
}

// A native program's service call: where a stop asked for ends its routine, and
// where under qx9 test another program may take the turn.
template <void (*handler)(CpuState&, ProgramTask&)>
void for_calling_task(CpuState& cpu) {
  ProgramTask& task = calling_task();
  // The stop comes first: a task asked to stop throws here, before it gives the turn away and
  // before the service has had an effect.
  task.stop_point();
  task.offer_turn();
  handler(cpu, task);
}

FarCode routine(CodeTable& code, void (*handler)(CpuState&), const char* name) {
  return code.add_interrupt_routine(reinterpret_cast<const void*>(handler), name, handler);
}

// A main routine's burst of board writes ends at its next service call.
void end_board_burst(ProgramTask& task) { task.controller().boards().burst_ended(bus_task(task)); }

}  // namespace

void dos_service(CpuState& cpu, ProgramTask& task) {
  end_board_burst(task);
  // DOS reports failure in the carry flag, so one left set by the program's earlier code must not
  // look like this call's error.
  cpu.flags &= static_cast<std::uint16_t>(~CpuState::kCarryFlag);
  serve_dos_function(cpu, task);
}

void cgi_service(CpuState& cpu, ProgramTask& task) {
  end_board_burst(task);
  task.controller().cgi().handle(cpu, task);
}

void task_service(CpuState& cpu, ProgramTask& task) {
  end_board_burst(task);
  if (cpu.ah() != TASK_WAIT) {
    task.controller().diagnostics().guest_error("{}: task service has no function {}", task.name(), cpu.ah());
    return;
  }
  // Tested before count_wait, so a refused wait does not use up a pass number: the third wait that
  // is let through is pass 3.
  if (in_cgi_call()) throw std::logic_error(task.name() + ": task wait called from a CGI function");
  task.controller().clock().wait(task, task.count_wait(), cpu.bx);
}

void hardware_service(CpuState& cpu, ProgramTask& task) {
  end_board_burst(task);
  if (cpu.ah() != HARDWARE_SETUP) {
    task.controller().diagnostics().guest_error("{}: hardware service has no function {}", task.name(), cpu.ah());
    return;
  }
  task.controller().bus().enable_chip_selects(cpu.dx);
}

void install_os_services(InterruptVectors& vectors, CodeTable& code) {
  vectors.set(kDosInterrupt, routine(code, for_calling_task<dos_service>, "DOS"));
  vectors.set(CGI_SERVICE_INT, routine(code, for_calling_task<cgi_service>, "CGI service"));
  vectors.set(TASK_SERVICE_INT, routine(code, for_calling_task<task_service>, "task service"));
  vectors.set(HARDWARE_SERVICE_INT, routine(code, for_calling_task<hardware_service>, "hardware setup"));
}

}  // namespace qx9
