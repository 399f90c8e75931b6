#include "qx9/os/os_services.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "cgi/CGI.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/os/controller.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kDosWriteCharacter = 0x02;
constexpr std::uint8_t kDosWriteHandle = 0x40;
constexpr std::uint8_t kDosEndProgram = 0x4C;
constexpr std::uint16_t kStandardOutput = 1;
constexpr std::uint16_t kStandardError = 2;

ProgramTask& calling_task() {
  ProgramTask* task = ProgramTask::current();
  if (task == nullptr) throw std::logic_error("interrupt raised outside any program");
  return *task;
}

void dos_service(CpuState& cpu) {
  ProgramTask& task = calling_task();
  cpu.flags &= static_cast<std::uint16_t>(~CpuState::kCarryFlag);
  switch (cpu.ah()) {
    case kDosWriteCharacter: {
      const char c = static_cast<char>(cpu.dx & 0xFF);
      task.write_console(std::string_view(&c, 1));
      return;
    }
    case kDosWriteHandle:
      if (cpu.bx == kStandardOutput || cpu.bx == kStandardError) {
        const char* bytes = FarPtr<const char>(cpu.ds, cpu.dx).host(cpu.cx, "DOS write buffer");
        task.write_console(std::string_view(bytes, cpu.cx));
        cpu.ax = cpu.cx;
        return;
      }
      break;
    case kDosEndProgram:
      if (!task.on_main_thread()) throw std::logic_error(task.name() + ": program end called from a CGI function");
      throw ProgramEnded{cpu.al()};
  }
  diagnostic(task.name() + ": DOS function " + std::to_string(cpu.ah()) + " is not provided");
  cpu.flags |= CpuState::kCarryFlag;
}

void cgi_service(CpuState& cpu) {
  ProgramTask& task = calling_task();
  task.controller().cgi().handle(cpu, task);
}

void task_service(CpuState& cpu) {
  ProgramTask& task = calling_task();
  if (cpu.ah() != TASK_WAIT) {
    diagnostic(task.name() + ": task service has no function " + std::to_string(cpu.ah()));
    return;
  }
  if (!task.on_main_thread()) throw std::logic_error(task.name() + ": task wait called from a CGI function");
  task.controller().clock().wait(task, task.count_wait(), cpu.bx);
}

void hardware_service(CpuState& cpu) {
  ProgramTask& task = calling_task();
  if (cpu.ah() != HARDWARE_SETUP) {
    diagnostic(task.name() + ": hardware service has no function " + std::to_string(cpu.ah()));
    return;
  }
  task.controller().bus().enable_chip_selects(cpu.dx);
}

FarCode routine(void (*handler)(CpuState&), const char* name) {
  return CodeTable::instance().add_interrupt_routine(reinterpret_cast<const void*>(handler), name, handler);
}

}  // namespace

void install_os_services(InterruptVectors& vectors) {
  vectors.set(kDosInterrupt, routine(dos_service, "DOS"));
  vectors.set(CGI_SERVICE_INT, routine(cgi_service, "CGI service"));
  vectors.set(TASK_SERVICE_INT, routine(task_service, "task service"));
  vectors.set(HARDWARE_SERVICE_INT, routine(hardware_service, "hardware setup"));
}

}  // namespace qx9
