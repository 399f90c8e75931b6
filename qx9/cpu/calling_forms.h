// How the server calls a 16-bit program's CGI function, on its own stack and with
// its own DS, and what the function must give back:
//   stack-style     the segment of the record pushed, then its offset, a far call;
//                   the function's RETF 4 removes the argument; BP, SI, DI, DS,
//                   SS and SP as they were
//   register-style  ES:DI = the record, the flags pushed, a far call; the function
//                   leaves with IRET; all nine registers, the flags, SS and SP as
//                   they were
// Both return to the OS's return stub.
#pragma once

#include "qx9/cpu/guest_memory.h"
#include "qx9/cpu/guest_registers.h"
#include "qx9/machine/code_table.h"

namespace qx9 {

// The registers the function starts with, its return address pushed on the stack
// whose top is `stack`.
GuestRegisters enter_call(GuestMemory& memory, CallingForm form, FarAddress function, FarAddress record,
                          FarAddress stack);
// Throws CgiCallFault naming the first register the function did not give back.
void check_return(CallingForm form, const GuestRegisters& entered, FarAddress stack, const GuestRegisters& returned);

}  // namespace qx9
