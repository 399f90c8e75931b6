/*
 * Turns one recorded INT 21h call into the words of its trace line. describe_dos_call() writes the
 * function number, has one of two tables, split at 39h, give the request and the answer as a pair,
 * and leaves the ending to end_line(). The tables work only from the saved registers and copied
 * texts, so a line can be written long after the program has moved on. Which text slot means what
 * must agree with the code that captures the call.
 */
#include "qx9/dos/dos_call_description.h"

#include <fmt/format.h>

#include "qx9/dos/call_words.h"
#include "qx9/dos/dos_call.h"

namespace qx9 {
namespace {

using namespace call_words;

constexpr std::uint16_t kZeroFlag = 0x0040;
constexpr std::uint8_t kFlushThenRead = 0x0C, kEndProgram = 0x4C;
// The first function that answers with the carry; the ones before it answer AL = 0
// when they are not provided.
constexpr std::uint8_t kFirstHandleEra = 0x2F;
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// `what` is the request and `answer` what follows the arrow. An empty `what` tells
// describe_dos_call() that the function has no words, and it writes the registers instead.
struct Words {
  std::string what, answer;
};


// A drive as 0Eh numbers it (0 = A:).
std::string drive_letter(unsigned number) { return number < 26 ? fmt::format("{}:", char('A' + number)) : hex(number); }
// A drive as 36h and 47h number it (0 = the current one, 1 = A:).
std::string drive_of(std::uint8_t number) {
  return number == 0 ? "the current drive" : "drive " + drive_letter(number - 1u);
}
std::string handle(std::uint16_t number) { return fmt::format("handle {}", number); }
std::string far(std::uint16_t segment, std::uint16_t offset) { return fmt::format("{}", FarAddress{segment, offset}); }
// A file's date and time as DOS packs them.
std::string stamp(std::uint16_t date, std::uint16_t time) {
  // The date holds years since 1980 in 7 bits, the month in 4 and the day in 5; the time holds
  // hours in 5 bits, minutes in 6 and seconds halved in 5. Date 5A2Fh with time 6DAFh gives
  // 2025-01-15 13:45:30.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", 1980 + (date >> 9), date >> 5 & 0x0F, date & 0x1F,
                     time >> 11, time >> 5 & 0x3F, (time & 0x1F) * 2);
}
std::string status(bool ready) { return ready ? "ready" : "not ready"; }
// The time as 2Ch gives it and 2Dh takes it: CH hours, CL minutes, DH seconds, DL
// hundredths.
std::string clock_time(const CpuState& cpu) {
  return fmt::format("{:02}:{:02}:{:02}.{:02}", high_byte(cpu.cx), low_byte(cpu.cx), high_byte(cpu.dx), low_byte(cpu.dx));
}

// The functions older than handles: console, drives, vectors, the clock.
Words older_words(std::uint8_t function, const TracedCall& call) {
  const CpuState& in = call.before;
  const CpuState& out = call.after;
  switch (function) {
    case 0x01: return {"read char with echo", character(out.al())};
    case 0x02: return {"write char " + character(low_byte(in.dx)), "ok"};
    case 0x06:
      // DL = FFh asks for a character; another value in DL is itself the character to write.
      if (low_byte(in.dx) == 0xFF)
        return {"direct read", (out.flags & kZeroFlag) != 0 ? "no char" : character(out.al())};
      return {"direct write " + character(low_byte(in.dx)), "ok"};
    case 0x07: return {"read char raw", character(out.al())};
    case 0x08: return {"read char", character(out.al())};
    case 0x09: return {"write text " + bytes(call.texts[0]), "ok"};
    case 0x0A: {
      // Slot 1 is the room byte copied before the call, slot 0 the line typed into the buffer.
      const TracedText& room = call.texts[1];
      const std::string size = room.readable ? std::to_string(static_cast<std::uint8_t>(room.bytes[0])) : "?";
      return {"read line room " + size, call.texts[0].readable ? bytes(call.texts[0]) : "nothing"};
    }
    case 0x0B: return {"input status", out.al() == 0xFF ? "ready" : "no char"};
    // Comes here only when AL names none of the functions in is_read(); otherwise
    // describe_dos_call() has already put AL's function in place of 0Ch.
    case kFlushThenRead: return {"flush input", "ok"};
    case 0x0E: return {"select drive " + drive_letter(low_byte(in.dx)), fmt::format("{} drives", out.al())};
    case 0x19: return {"current drive", drive_letter(out.al())};
    case 0x1A: return {"set transfer area " + far(in.ds, in.dx), "ok"};
    case 0x25: return {fmt::format("set vector {} to {}", hex(in.al()), far(in.ds, in.dx)), "ok"};
    case 0x2A:
      // The check keeps a weekday outside 0 to 6 from indexing past the table.
      return {"get date", fmt::format("{:04}-{:02}-{:02} ({})", out.cx, high_byte(out.dx), low_byte(out.dx),
                                      out.al() < 7 ? kWeekdays[out.al()] : "?")};
    case 0x2B:
      return {fmt::format("set date {:04}-{:02}-{:02}", in.cx, high_byte(in.dx), low_byte(in.dx)),
              out.al() == 0 ? "ok" : "invalid date"};
    case 0x2C: return {"get time", clock_time(out)};
    case 0x2D: return {"set time " + clock_time(in), out.al() == 0 ? "ok" : "invalid time"};
    case 0x2F: return {"get transfer area", far(out.es, out.bx)};
    case 0x30: return {"version", fmt::format("{}.{}", out.al(), out.ah())};
    case 0x33:
      switch (in.al()) {
        case 0x00: return {"get break flag", (out.dx & 1) != 0 ? "on" : "off"};
        case 0x01: return {(in.dx & 1) != 0 ? "set break flag on" : "set break flag off", "ok"};
        // DL counts from 1 here and drive_letter() from 0: DL = 3 gives 2, which is C:.
        case 0x05: return {"boot drive", drive_letter(low_byte(out.dx) - 1u)};
        default: return {"break flag " + hex(in.al()), "invalid"};
      }
    case 0x35: return {"get vector " + hex(in.al()), far(out.es, out.bx)};
    case 0x36:
      // This function reports a bad drive by AX = FFFFh, not by the carry; otherwise AX is the
      // sectors in a cluster.
      if (out.ax == 0xFFFF) return {"free space of " + drive_of(low_byte(in.dx)), "invalid drive"};
      return {"free space of " + drive_of(low_byte(in.dx)),
              fmt::format("{} of {} clusters free, a cluster {} sectors of {} bytes", out.bx, out.dx, out.ax, out.cx)};
    default: return {};
  }
}

// The functions of handles, directories, memory and the program.
Words handle_era_words(std::uint8_t function, const TracedCall& call) {
  const CpuState& in = call.before;
  const CpuState& out = call.after;
  // The same slot is worded both as a name and as data, and the function decides which wording is
  // used.
  const std::string name = call_words::name(call.texts[0]);
  const std::string data = bytes(call.texts[0]);
  const std::string ok = or_error(call, "ok");
  const std::string given_handle = or_error(call, handle(out.ax));
  // What 48h and 4Ah answer when the memory is too small for the block.
  const bool no_memory = (out.flags & CpuState::kCarryFlag) != 0 && out.ax == 8;
  // Here `ok` already holds the error's words, since the carry is set. BX then gives the largest
  // block to be had, so the line can say what would have fitted.
  const std::string memory_ok = no_memory ? fmt::format("{}, largest {} paragraphs", ok, out.bx) : ok;
  switch (function) {
    case 0x39: return {"make directory " + name, ok};
    case 0x3A: return {"remove directory " + name, ok};
    case 0x3B: return {"change directory " + name, ok};
    case 0x3C: return {fmt::format("create {} attr {}", name, hex(in.cx & 0xFF)), given_handle};
    case 0x3D: return {fmt::format("open {} mode {}", name, hex(in.al())), given_handle};
    case 0x3E: return {"close " + handle(in.bx), ok};
    case 0x3F: {
      const std::string read = out.ax == 0 ? "0 bytes" : fmt::format("{} bytes {}", out.ax, data);
      return {fmt::format("read {} count {}", handle(in.bx), in.cx), or_error(call, read)};
    }
    case 0x40:
      return {fmt::format("write {} count {} {}", handle(in.bx), in.cx, data),
              or_error(call, fmt::format("{} bytes", out.ax))};
    case 0x41: return {"delete " + name, ok};
    case 0x42: {
      constexpr const char* kOrigins[] = {"start", "here", "end"};
      // CX:DX is one signed 32-bit offset: CX = FFFFh with DX = FFF0h is -16. The position in the
      // answer is unsigned, so DX = 1 with AX = 0 is 65536.
      const auto offset = static_cast<std::int32_t>(std::uint32_t{in.cx} << 16 | in.dx);
      const std::string origin = in.al() < 3 ? kOrigins[in.al()] : hex(in.al());
      return {fmt::format("seek {} to {} from {}", handle(in.bx), offset, origin),
              or_error(call, fmt::format("position {}", std::uint32_t{out.dx} << 16 | out.ax))};
    }
    case 0x43:
      if (in.al() == 0) return {"get attributes " + name, or_error(call, "attr " + hex(out.cx & 0xFF))};
      if (in.al() == 1) return {fmt::format("set attributes {} to {}", name, hex(in.cx & 0xFF)), ok};
      return {fmt::format("attributes {} {}", hex(in.al()), name), ok};
    case 0x44:
      switch (in.al()) {
        case 0x00: return {"device info " + handle(in.bx), or_error(call, hex(out.dx, 4))};
        case 0x01: return {fmt::format("set device info {} to {}", handle(in.bx), hex(in.dx, 4)), ok};
        case 0x06: return {"input status " + handle(in.bx), or_error(call, status(out.al() == 0xFF))};
        case 0x07: return {"output status " + handle(in.bx), or_error(call, status(out.al() == 0xFF))};
        default: return {fmt::format("device control {} {}", hex(in.al()), handle(in.bx)), ok};
      }
    case 0x45: return {"duplicate " + handle(in.bx), given_handle};
    case 0x46: return {fmt::format("duplicate {} onto {}", handle(in.bx), in.cx), ok};
    case 0x47: return {"current directory of " + drive_of(low_byte(in.dx)), or_error(call, name)};
    case 0x48:
      // AX is the new segment only on success; when memory is short the answer names the largest
      // block, and other errors go through or_error().
      return {fmt::format("allocate {} paragraphs", in.bx),
              no_memory ? memory_ok : or_error(call, "segment " + hex(out.ax, 4))};
    case 0x49: return {"free segment " + hex(in.es, 4), ok};
    case 0x4A: return {fmt::format("resize segment {} to {} paragraphs", hex(in.es, 4), in.bx), memory_ok};
    // The answer is empty because ending the program does not return to it.
    case kEndProgram: return {fmt::format("end program exit value {}", in.al()), ""};
    case 0x4D: return {"child return code", std::to_string(out.ax)};
    case 0x4E:
      return {fmt::format("find first {} attr {}", name, hex(in.cx & 0xFF)),
              or_error(call, call_words::name(call.texts[1]))};
    case 0x4F: return {"find next", or_error(call, call_words::name(call.texts[1]))};
    case 0x56: return {fmt::format("rename {} to {}", name, call_words::name(call.texts[1])), ok};
    case 0x57:
      // DX is the date and CX the time, both in the answer here and in the request to set them.
      if (in.al() == 0) return {"get file date " + handle(in.bx), or_error(call, stamp(out.dx, out.cx))};
      if (in.al() == 1) return {fmt::format("set file date {} to {}", handle(in.bx), stamp(in.dx, in.cx)), ok};
      return {fmt::format("file date {} {}", hex(in.al()), handle(in.bx)), ok};
    // AX is the answer itself here, not a failure of this call, so it is worded without looking at
    // the carry.
    case 0x59: return {"extended error", out.ax == 0 ? "none" : "last " + error(out.ax)};
    case 0x5B: return {fmt::format("create new {} attr {}", name, hex(in.cx & 0xFF)), given_handle};
    case 0x62: return {"get PSP", "segment " + hex(out.bx, 4)};
    case 0x68: return {"commit " + handle(in.bx), ok};
    default: return {};
  }
}

bool is_read(std::uint8_t function) {
  return function == 0x01 || function == 0x06 || function == 0x07 || function == 0x08 || function == 0x0A;
}

}  // namespace

void describe_dos_call(const TracedCall& call, std::string& line) {
  std::uint8_t function = call.before.ah();
  // Written before `function` may be replaced below, so the line starts with the number the
  // program called.
  line += hex(function);
  const std::string refused = function < kFirstHandleEra ? "AL 00h" : error(1);
  // A refused call gets its number and the refusal, with no arguments.
  if (call.end == CallEnd::kRefused) return end_line(line, call, "", refused);
  // With AH = 0Ch and AL = 0Ah the line goes "0Ch flush input, then 0Ah read line room ...". Only
  // the local number changes; the registers in the record stay as they came.
  if (function == kFlushThenRead && is_read(call.before.al())) {
    function = call.before.al();
    line += " flush input, then " + hex(function);
  }
  Words words = function < 0x39 ? older_words(function, call) : handle_era_words(function, call);
  if (words.what.empty()) {
    // A function served that has no words here yet: its registers.
    const CpuState& in = call.before;
    const CpuState& out = call.after;
    words = {fmt::format("AX {} BX {} CX {} DX {}", hex(in.ax, 4), hex(in.bx, 4), hex(in.cx, 4), hex(in.dx, 4)),
             fmt::format("AX {} BX {} CX {} DX {}", hex(out.ax, 4), hex(out.bx, 4), hex(out.cx, 4), hex(out.dx, 4))};
  }
  line += " " + words.what;
  // The answer is worded even for a call that did not return; end_line() uses it only for one that
  // did.
  end_line(line, call, words.answer, refused);
}

}  // namespace qx9
