/*
 * Runs a host function as a program's main routine and calls its CGI functions through the code
 * table. find_function checks address and form once and leaves the table entry in the result's
 * handle; call_function goes by that handle alone, so it must be given a CgiFunction from
 * find_function.
 */
#include "qx9/os/native_executable.h"

#include <fmt/format.h>

#include <vector>

#include "qx9/os/calling_form_rules.h"

namespace qx9 {

int NativeExecutable::run_main(ProgramTask&, const std::string& command_tail) {
  std::vector<std::string> words{name_};
  // " /p  80" after the name gives three words, so argc is 3. The unsigned comparison keeps bytes
  // from 0x80 up inside words.
  for (std::size_t i = 0; i < command_tail.size();) {
    while (i < command_tail.size() && static_cast<unsigned char>(command_tail[i]) <= 0x20) ++i;
    const std::size_t start = i;
    while (i < command_tail.size() && static_cast<unsigned char>(command_tail[i]) > 0x20) ++i;
    if (i > start) words.push_back(command_tail.substr(start, i - start));
  }
  // Pointers are taken only once `words` is complete, since a later push_back could move the
  // strings. They are writable and last until main returns.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // C promises argv[argc] to be null; argc itself does not count this entry.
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
    // A stack-style function gets the record's address as its argument and has no registers to
    // compare.
    routine.stack_routine(FarPtr<void>(record));
    return;
  }
  // `entered` stays untouched as the reference, while the routine works on the copy `cpu`.
  CpuState entered = server_registers();
  entered.ds = 0x0BAD;
  // ES:DI carries the record's address to a register-style function.
  entered.es = record.segment;
  entered.di = record.offset;
  CpuState cpu = entered;
  routine.interrupt_routine(cpu);
  // Each row pairs a register's value at entry with its value on return, ES and DI included, so a
  // function that moves its record pointer must restore it.
  check_kept({{"AX", entered.ax, cpu.ax},
              {"BX", entered.bx, cpu.bx},
              {"CX", entered.cx, cpu.cx},
              {"DX", entered.dx, cpu.dx},
              {"SI", entered.si, cpu.si},
              {"DI", entered.di, cpu.di},
              {"BP", entered.bp, cpu.bp},
              {"DS", entered.ds, cpu.ds},
              {"ES", entered.es, cpu.es},
              {"flags", entered.flags, cpu.flags}});
}

}  // namespace qx9
