/*
 * Points the interrupt table at small entry stubs, and tells from a code address which stub is
 * running. A stub issues its own interrupt and then returns, so a program can read a vector,
 * replace it and still call the old one, while stub_interrupt turns the address after the stub's
 * INT back into the interrupt number. install_os_vectors overwrites table entries, so it must run
 * before the program sets vectors of its own.
 */
#include "qx9/cpu/guest_vectors.h"

#include <cstring>

#include "qx9/cpu/guest_bios.h"
#include "qx9/os/cgi_records.h"
#include "qx9/os/interrupt_vectors.h"
#include "qx9/os/os_services.h"

namespace qx9 {
namespace {

constexpr int kEndProgramInterrupt = 0x20;
constexpr int kDivideErrorInterrupt = 0x00;
constexpr std::uint16_t kOsCodeSegment = guest::kOsCode / guest::kParagraphBytes;
constexpr std::uint16_t kStubBytes = 8;
constexpr std::uint16_t kReturnStubOffset = 256 * kStubBytes;
constexpr std::uint8_t kInt = 0xCD;
constexpr std::uint8_t kRetfImmediate = 0xCA;
constexpr std::uint8_t kHlt = 0xF4;

// The mask keeps the entry inside the 1024-byte table: vector 21h is at 84h.
std::uint32_t vector_linear(int number) { return guest::kVectorTable + static_cast<std::uint32_t>(number & 0xFF) * 4; }

}  // namespace

OsRoutine os_routine(int number) {
  switch (number) {
    case kEndProgramInterrupt: return OsRoutine::kEndProgram;
    case kDosInterrupt: return OsRoutine::kDos;
    case CGI_SERVICE_INT: return OsRoutine::kCgiService;
    case TASK_SERVICE_INT: return OsRoutine::kTaskService;
    case HARDWARE_SERVICE_INT: return OsRoutine::kHardwareSetup;
    case kDivideErrorInterrupt: return OsRoutine::kDivideError;
    default:
      if (is_served_bios_interrupt(number)) return OsRoutine::kBios;
      if (is_unserved_bios_interrupt(number)) return OsRoutine::kUnservedBios;
      return has_bios_default(number) ? OsRoutine::kQuiet : OsRoutine::kNone;
  }
}

FarAddress entry_stub(int number) {
  return {kOsCodeSegment, static_cast<std::uint16_t>((number & 0xFF) * kStubBytes)};
}

FarAddress return_stub() { return {kOsCodeSegment, kReturnStubOffset}; }

FarAddress read_vector(GuestMemory& memory, int number) {
  const std::byte* bytes = memory.at(vector_linear(number));
  std::uint16_t words[2];
  std::memcpy(words, bytes, sizeof words);
  return {words[1], words[0]};
}

void write_vector(GuestMemory& memory, int number, FarAddress handler) {
  const std::uint16_t words[2] = {handler.offset, handler.segment};
  std::memcpy(memory.at(vector_linear(number)), words, sizeof words);
}

void install_os_vectors(GuestMemory& memory) {
  for (int number = 0; number < 256; ++number) {
    if (os_routine(number) == OsRoutine::kNone) continue;
    // INT n, then RETF 2: the return drops the flags word that the caller's INT pushed, so flags a
    // service has set, such as carry, reach the program.
    const std::uint8_t stub[] = {kInt, static_cast<std::uint8_t>(number), kRetfImmediate, 2, 0};
    std::memcpy(memory.at(guest::linear(entry_stub(number))), stub, sizeof stub);
    write_vector(memory, number, entry_stub(number));
  }
  // Never run: a call stops when it gets here.
  *memory.at(guest::linear(return_stub())) = std::byte{kHlt};
}

std::optional<int> stub_interrupt(FarAddress after) {
  // INT is two bytes long: after = 110Ah puts it at 1108h, and 108h / 8 = 21h. For an address
  // below 2 the subtraction wraps to a huge number, which the range check turns away.
  const std::uint32_t instruction = guest::linear(after) - 2;
  const std::uint32_t first = guest::linear(entry_stub(0));
  if (instruction < first || instruction >= first + 256 * kStubBytes || (instruction - first) % kStubBytes != 0)
    return std::nullopt;
  const int number = static_cast<int>((instruction - first) / kStubBytes);
  if (os_routine(number) == OsRoutine::kNone) return std::nullopt;
  return number;
}

}  // namespace qx9
