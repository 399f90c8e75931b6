/*
 * Runs a CGI function as NativeExecutable does, but lets a test change the request record before
 * the call and copy it out afterwards.
 */
#include "tests/support/probed_executable.h"

#include "qx9/os/program_task.h"

namespace qx9::testing {

void ProbedExecutable::call_function(ProgramTask& task, const CgiFunction& function, FarAddress address) {
  // Loaded once, so both halves of a call use the same probe.
  const Probe* probe = probe_.load();
  Memory& memory = task.memory();
  if (probe != nullptr && probe->before_call) {
    rpCgi record = memory.read<rpCgi>(address, "request record");
    probe->before_call(record);
    memory.write(address, record, "request record");
  }
  NativeExecutable::call_function(task, function, address);
  if (probe != nullptr && probe->after_call != nullptr) *probe->after_call = memory.read<rpCgi>(address, "request record");
}

}  // namespace qx9::testing
