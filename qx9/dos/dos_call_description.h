// An INT 21h call in words, for the trace of calls: the function's number and
// name, the arguments that matter (names as the program gave them, handles,
// counts, modes), and what it answered or the error:
//
//   3Dh open "DATA.TXT" mode 00h -> handle 5
//   3Fh read handle 5 count 512 -> 37 bytes "first line\r\n..."
//   4Eh find first "*.TXT" attr 00h -> error 18 (no more files)
//   5Ch -> not provided, error 1 (invalid function)
//
// Numbers that count (handles, bytes, paragraphs, exit values, errors) are
// decimal; those that are codes or bits (functions, modes, attributes,
// segments) are hexadecimal as DOS writes them, 3Dh.
#pragma once

#include <string>

#include "qx9/dos/traced_call.h"

namespace qx9 {

void describe_dos_call(const TracedCall& call, std::string& line);

}  // namespace qx9
