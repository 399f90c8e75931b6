// The hook of the trace of calls in INT 21h's dispatch, for both lanes: a call is
// noted in the controller's log of calls (dos_call_log.h) with the texts its
// function is given and gives, when the log is kept; otherwise it costs one look.
#pragma once

#include "qx9/dos/dos_call_log.h"
#include "qx9/dos/dos_caller.h"
#include "qx9/dos/dos_system.h"
#include "qx9/dos/traced_call.h"
#include "qx9/machine/cpu_state.h"

namespace qx9 {

// The call of AH's function in `cpu` as it comes, with the texts it is given.
TracedCall dos_call_before(const CpuState& cpu, DosCaller& caller);
// What it answered in `cpu`, with the texts it gave.
void dos_call_after(const CpuState& cpu, DosCaller& caller, TracedCall& call);
// A text in the program's memory at `at`, as far as it is kept: `size` bytes, or
// up to its NUL, or up to `end`. Whatever the memory holds, these read only what
// the program may read and never throw; what cannot be read is unreadable.
TracedText traced_text(Memory& memory, FarAddress at, std::size_t size);
TracedText traced_name(Memory& memory, FarAddress at);
TracedText traced_text_to(Memory& memory, FarAddress at, char end);

// Serves INT 21h's function in `cpu` with `serve` (false: it is not provided).
template <class Serve>
void trace_dos_call(CpuState& cpu, DosCaller& caller, Serve&& serve) {
  DosCallLog& log = caller.dos_system().call_log();
  if (!log.noting()) {
    serve();
    return;
  }
  note_call(log, caller.name(), dos_call_before(cpu, caller), serve,
            [&](TracedCall& call) { dos_call_after(cpu, caller, call); });
}

}  // namespace qx9
