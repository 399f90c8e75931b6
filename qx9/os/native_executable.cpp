#include "qx9/os/native_executable.h"

#include <fmt/format.h>

#include <vector>

#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

// What the server's registers hold when it enters a register-style function:
// distinct values, so a register the function forgets to restore shows.
CpuState server_registers(FarAddress request) {
  CpuState cpu;
  cpu.ax = 0x1A1A;
  cpu.bx = 0x2B2B;
  cpu.cx = 0x3C3C;
  cpu.dx = 0x4D4D;
  cpu.si = 0x5E5E;
  cpu.bp = 0x6F6F;
  cpu.ds = 0x0BAD;
  cpu.es = request.segment;
  cpu.di = request.offset;
  cpu.flags = CpuState::kInterruptFlag | 0x0002;
  return cpu;
}

void check_registers(const CpuState& before, const CpuState& after) {
  struct Named {
    const char* name;
    std::uint16_t CpuState::*field;
  };
  static constexpr Named kRegisters[] = {{"AX", &CpuState::ax}, {"BX", &CpuState::bx}, {"CX", &CpuState::cx},
                                         {"DX", &CpuState::dx}, {"SI", &CpuState::si}, {"DI", &CpuState::di},
                                         {"BP", &CpuState::bp}, {"DS", &CpuState::ds}, {"ES", &CpuState::es},
                                         {"flags", &CpuState::flags}};
  for (const Named& reg : kRegisters) {
    if (before.*reg.field != after.*reg.field)
      throw CgiCallFault(fmt::format("returned with {} = {}, entered with {}", reg.name, Hex{after.*reg.field, 4},
                                     Hex{before.*reg.field, 4}));
  }
}

}  // namespace

int NativeExecutable::run_main(ProgramTask&, const std::string& command_tail) {
  std::vector<std::string> words{name_};
  for (std::size_t i = 0; i < command_tail.size();) {
    while (i < command_tail.size() && static_cast<unsigned char>(command_tail[i]) <= 0x20) ++i;
    const std::size_t start = i;
    while (i < command_tail.size() && static_cast<unsigned char>(command_tail[i]) > 0x20) ++i;
    if (i > start) words.push_back(command_tail.substr(start, i - start));
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return main_(static_cast<int>(words.size()), argv.data());
}

std::variant<CgiFunction, std::string> NativeExecutable::find_function(FarAddress address, CallingForm form) {
  const CodeEntry* routine = code_.find(FarCode(address));
  if (routine == nullptr) return fmt::format("{} is not the address of a function", address);
  if (routine->form != form)
    return fmt::format("{} is {}, this install function takes {} functions", routine->name,
                       calling_form_name(routine->form), calling_form_name(form));
  return CgiFunction{address, form, routine->name, routine};
}

void NativeExecutable::call_function(ProgramTask&, const CgiFunction& function, FarAddress record) {
  const auto& routine = *static_cast<const CodeEntry*>(function.handle);
  if (routine.form == CallingForm::kStackStyle) {
    routine.stack_routine(FarPtr<void>(record));
    return;
  }
  const CpuState entered = server_registers(record);
  CpuState cpu = entered;
  routine.interrupt_routine(cpu);
  check_registers(entered, cpu);
}

}  // namespace qx9
