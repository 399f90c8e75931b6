// A BIOS call in words, for the trace of calls (qx9/dos/dos_call_lines.h): the
// interrupt, the function, what it was given and what it answered:
//
//   int 10h 0Eh teletype 'A' -> ok
//   int 16h 01h key status -> no key
//   int 13h 00h -> not provided, returns at once
#pragma once

#include <string>

#include "qx9/dos/traced_call.h"

namespace qx9 {

void describe_bios_call(const TracedCall& call, std::string& line);

}  // namespace qx9
