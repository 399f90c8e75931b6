// The pieces the lines of the trace of calls are written with, alike for DOS and
// the BIOS: numbers as DOS's documents write them (3Dh, 80D3h), a byte as a
// character ('a', '\r', '\x1a'), bytes as a C string ("first line\r\n"), a name
// as the program gave it ("SUB\DATA.TXT", its backslashes the path's own, a byte
// outside printable ASCII as \xNN, a quote as \"), ... after one that was cut,
// and an error with its name ("error 2 (file not found)").
#pragma once

#include <cstdint>
#include <string>

#include "qx9/dos/traced_call.h"

namespace qx9::call_words {

std::string hex(unsigned value, int digits = 2);
std::string character(std::uint8_t byte);
std::string bytes(const TracedText& text);
std::string name(const TracedText& text);
std::string error(std::uint16_t code);
// The error in AX when the call answered with the carry, else `success`.
std::string or_error(const TracedCall& call, const std::string& success);

// Ends a call's line after the words of what it was asked: " -> " and `answer`
// when it returned (none for a call that gives none back), `refused` for a
// function not provided, or how it ended otherwise.
void end_line(std::string& line, const TracedCall& call, const std::string& answer, const std::string& refused);

}  // namespace qx9::call_words
