// What the trace of calls copies from a program's memory at an INT 21h call: the
// names it is given, the bytes it writes, and what it gives back in memory (the
// bytes read, a line typed, a directory, a name found).
#include <algorithm>
#include <cstring>

#include "qx9/dos/dos_call_description.h"
#include "qx9/dos/dos_call_trace.h"
#include "qx9/dos/dos_process.h"
#include "qx9/machine/protection_fault.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kWriteDollarText = 0x09, kReadLine = 0x0A, kFlushThenRead = 0x0C, kRead = 0x3F, kWrite = 0x40;
constexpr std::uint8_t kRename = 0x56, kCurrentDirectory = 0x47, kFindFirst = 0x4E, kFindNext = 0x4F;
// Where find first and next put the name in the DTA.
constexpr std::uint16_t kFoundName = 30;

bool names_a_file(std::uint8_t function) {
  switch (function) {
    case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x41: case 0x43: case kFindFirst: case kRename:
    case 0x5B: return true;
    default: return false;
  }
}

// The bytes at `at` that the program may read, up to `size`: a buffer that ends
// early gives what it has.
const std::byte* readable_bytes(Memory& memory, FarAddress at, std::size_t& size) {
  // Halves the size after each fault: 40 bytes asked with 12 readable are tried as 40, 20 and 10,
  // and `size` comes back as 10. A size of 0 gives null without touching memory.
  for (; size > 0; size /= 2) {
    try {
      return memory.bytes(at, size, Access::kRead, "traced text");
    } catch (const GeneralProtectionFault&) {
    }
  }
  return nullptr;
}

// Copies the bytes into the record, at most kKeptBytes of them, so later changes to the program's
// memory don't alter it. `cut` tells that the source already left something out.
TracedText kept(FarAddress at, const std::byte* bytes, std::size_t size, bool cut) {
  TracedText text;
  text.at = at;
  text.readable = true;
  text.kept_size = static_cast<std::uint8_t>(std::min(size, TracedText::kKeptBytes));
  text.cut = cut || size > TracedText::kKeptBytes;
  // `bytes` may be null for an empty text, and memcpy must not be given a null pointer even for no
  // bytes.
  if (text.kept_size > 0) std::memcpy(text.bytes.data(), bytes, text.kept_size);
  return text;
}

}  // namespace

TracedText traced_text(Memory& memory, FarAddress at, std::size_t size) {
  std::size_t readable = std::min(size, TracedText::kKeptBytes);
  const std::byte* bytes = readable_bytes(memory, at, readable);
  // Null for a size of 0 is an empty text, not an unreadable one, so it goes on to kept().
  if (bytes == nullptr && size > 0) return {.at = at};
  return kept(at, bytes, readable, size > readable);
}

TracedText traced_name(Memory& memory, FarAddress at) {
  try {
    const std::string_view name = memory.text(at, "traced name");
    return kept(at, reinterpret_cast<const std::byte*>(name.data()), name.size(), false);
  } catch (const GeneralProtectionFault&) {
    return {.at = at};
  }
}

TracedText traced_text_to(Memory& memory, FarAddress at, char end) {
  // One byte more than is kept, so a text of exactly kKeptBytes still has its end mark found and
  // is not marked as cut.
  std::size_t readable = TracedText::kKeptBytes + 1;
  const std::byte* bytes = readable_bytes(memory, at, readable);
  if (bytes == nullptr) return {.at = at};
  const void* found = std::memchr(bytes, end, readable);
  const std::size_t size = found ? static_cast<std::size_t>(static_cast<const std::byte*>(found) - bytes) : readable;
  return kept(at, bytes, size, found == nullptr);
}

// Takes the registers and the input texts as they stand on entry; dos_call_after() completes the
// same record.
TracedCall dos_call_before(const CpuState& cpu, DosCaller& caller) {
  TracedCall call;
  call.describe = describe_dos_call;
  call.interrupt = 0x21;
  call.before = cpu;
  Memory& memory = caller.memory();
  const std::uint8_t function = cpu.ah();
  if (names_a_file(function)) call.texts[0] = traced_name(memory, {cpu.ds, cpu.dx});
  if (function == kRename) call.texts[1] = traced_name(memory, {cpu.es, cpu.di});
  if (function == kWrite) call.texts[0] = traced_text(memory, {cpu.ds, cpu.dx}, cpu.cx);
  if (function == kWriteDollarText) call.texts[0] = traced_text_to(memory, {cpu.ds, cpu.dx}, '$');
  // The room goes in slot 1 because dos_call_after() puts the typed line in slot 0.
  if (function == kReadLine || (function == kFlushThenRead && cpu.al() == kReadLine))
    call.texts[1] = traced_text(memory, {cpu.ds, cpu.dx}, 1);  // the room
  return call;
}

void dos_call_after(const CpuState& cpu, DosCaller& caller, TracedCall& call) {
  call.after = cpu;
  // With the carry set AX holds an error code, which must not be taken for a count of bytes read.
  if (call.end != CallEnd::kReturned || (cpu.flags & CpuState::kCarryFlag) != 0) return;
  Memory& memory = caller.memory();
  const CpuState& before = call.before;
  // For 0Ch the function that answers is the one in AL.
  const std::uint8_t function = before.ah() == kFlushThenRead ? before.al() : before.ah();
  if (function == kRead) {
    call.texts[0] = traced_text(memory, {before.ds, before.dx}, cpu.ax);
  } else if (function == kReadLine) {
    // The buffer holds the room at DX, the count at DX+1 and the text from DX+2. The casts keep
    // the offset in 16 bits, so DX = FFFFh has its count at 0000h.
    const TracedText count = traced_text(memory, {before.ds, static_cast<std::uint16_t>(before.dx + 1)}, 1);
    if (count.readable)
      call.texts[0] = traced_text(memory, {before.ds, static_cast<std::uint16_t>(before.dx + 2)},
                                  static_cast<std::uint8_t>(count.bytes[0]));
  } else if (function == kCurrentDirectory) {
    call.texts[0] = traced_name(memory, {before.ds, before.si});
  } else if (function == kFindFirst || function == kFindNext) {
    // Slot 0 still holds the pattern that find first was asked for, so the found name goes beside
    // it.
    call.texts[1] = traced_name(memory, caller.dos().transfer_area + kFoundName);
  }
}

}  // namespace qx9
