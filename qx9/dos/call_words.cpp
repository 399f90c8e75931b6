/*
 * Builds the words of a DOS call's trace line: quoted bytes and names, hexadecimal numbers, error
 * codes with their meaning, and the outcome at the end. Text from the program is escaped byte by
 * byte, so a line stays printable whatever the program passed. The functions keep no state;
 * end_line alone changes a string of the caller's, the others return new ones.
 */
#include "qx9/dos/call_words.h"

#include <fmt/format.h>

#include "qx9/dos/dos_errors.h"

namespace qx9::call_words {
namespace {

// In a character or in bytes: C's escapes.
std::string escaped(std::uint8_t byte, char quote) {
  switch (byte) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    default: break;
  }
  // Only the quote in use needs a backslash: a double quote inside '...' stays as it is.
  if (byte == static_cast<std::uint8_t>(quote)) return std::string("\\") + quote;
  if (byte < 0x20 || byte > 0x7E) return fmt::format("\\x{:02x}", byte);
  return std::string(1, static_cast<char>(byte));
}

// In a name, whose backslashes are the path's: only the quote and what is not
// printable.
std::string escaped_in_name(std::uint8_t byte) {
  // C:\TEMP is shown as typed, with no doubled backslash. Control characters have no short form
  // here, so a line feed becomes \x0a.
  if (byte == '"') return "\\\"";
  if (byte < 0x20 || byte > 0x7E) return fmt::format("\\x{:02x}", byte);
  return std::string(1, static_cast<char>(byte));
}

template <class Escape>
std::string quoted(const TracedText& text, Escape escape) {
  // Text that could not be read shows its address, without quotes, so it can't be taken for
  // content.
  if (!text.readable) return fmt::format("(unreadable at {})", text.at);
  std::string words = "\"";
  // The cast keeps bytes above 7Fh from turning negative where char is signed; E9h comes out as
  // \xe9.
  for (const char c : text.kept()) words += escape(static_cast<std::uint8_t>(c));
  words += '"';
  // The dots stand outside the closing quote, which sets a cut text apart from one that itself
  // ends in dots.
  if (text.cut) words += "...";
  return words;
}

// Returns null for a code without a name here, and error() then prints the number alone.
const char* error_name(std::uint16_t code) {
  switch (static_cast<DosError>(code)) {
    case DosError::kInvalidFunction: return "invalid function";
    case DosError::kFileNotFound: return "file not found";
    case DosError::kPathNotFound: return "path not found";
    case DosError::kTooManyOpenFiles: return "too many open files";
    case DosError::kAccessDenied: return "access denied";
    case DosError::kInvalidHandle: return "invalid handle";
    case DosError::kArenaDestroyed: return "memory blocks destroyed";
    case DosError::kNoMemory: return "insufficient memory";
    case DosError::kBadBlock: return "invalid memory block";
    case DosError::kInvalidAccess: return "invalid access code";
    case DosError::kInvalidDrive: return "invalid drive";
    case DosError::kCurrentDirectory: return "the current directory";
    case DosError::kNotSameDevice: return "not the same device";
    case DosError::kNoMoreFiles: return "no more files";
    case DosError::kFileExists: return "file exists";
    default: return nullptr;
  }
}

}  // namespace

// The digits are a minimum, filled with zeros: 5 with 4 digits gives 0005h, and a longer value is
// not cut.
std::string hex(unsigned value, int digits) { return fmt::format("{:0{}X}h", value, digits); }

std::string character(std::uint8_t byte) { return "'" + escaped(byte, '\'') + "'"; }

std::string bytes(const TracedText& text) {
  return quoted(text, [](std::uint8_t byte) { return escaped(byte, '"'); });
}

std::string name(const TracedText& text) { return quoted(text, escaped_in_name); }

std::string error(std::uint16_t code) {
  const char* name = error_name(code);
  return name == nullptr ? fmt::format("error {}", code) : fmt::format("error {} ({})", code, name);
}

std::string or_error(const TracedCall& call, const std::string& success) {
  // Carry as the call left it decides, since AX holds an error code only when carry is set.
  return (call.after.flags & CpuState::kCarryFlag) != 0 ? error(call.after.ax) : success;
}

void end_line(std::string& line, const TracedCall& call, const std::string& answer, const std::string& refused) {
  switch (call.end) {
    case CallEnd::kReturned:
      // A call with no answer to show ends its line without an arrow.
      if (!answer.empty()) line += " -> " + answer;
      return;
    case CallEnd::kRefused: line += " -> not provided, " + refused; return;
    case CallEnd::kFaulted: line += " -> fault"; return;
    case CallEnd::kLeft:
      // A call that never came back to the program says so only if an answer was expected; for one
      // without, leaving is its normal end.
      if (!answer.empty()) line += " -> stopped";
      return;
  }
}

}  // namespace qx9::call_words
