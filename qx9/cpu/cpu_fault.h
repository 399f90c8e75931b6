// A fault of a 16-bit program's code: the processor could not go on (an invalid
// opcode, a divide error without a handler, a write into the OS's memory, a jump
// where no program was loaded). It ends a main routine with 255 and a CGI call
// with 500; the message names CS:IP and the instruction bytes there.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "qx9/cpu/guest_memory.h"

namespace qx9 {

// What kind of fault, for a debugger to tell its user by a signal.
enum class FaultKind { kInvalidOpcode, kDivideError, kMemory, kNoHandler, kHalt, kRunaway };

class CpuFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "invalid opcode at 1234:0105 (bytes 0F FF F4 00 00 00 00 00)"
std::string describe_fault(GuestMemory& memory, std::string_view what, FarAddress at);

}  // namespace qx9
