/*
 * Answers interrupt 21h by the function number in AH. The few functions listed in serve run here,
 * inside the call trace, on the program's own memory, its vector table and the DOS arena; every
 * other number goes to the shared DOS service, after which the handle table is copied into the
 * PSP. Arguments and results travel in the CPU registers, and the memory calls report failure
 * through the carry flag.
 */
#include "qx9/cpu/guest_dos.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "qx9/cpu/guest_vectors.h"
#include "qx9/cpu/program_segment_prefix.h"
#include "qx9/dos/dos_call_trace.h"
#include "qx9/dos/dos_functions.h"
#include "qx9/machine/protection_fault.h"
#include "qx9/os/controller.h"
#include "qx9/os/os_services.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kWriteDollarText = 0x09;
constexpr std::uint8_t kSetVector = 0x25;
constexpr std::uint8_t kVersion = 0x30;
constexpr std::uint8_t kGetVector = 0x35;
constexpr std::uint8_t kAllocate = 0x48;
constexpr std::uint8_t kFree = 0x49;
constexpr std::uint8_t kResize = 0x4A;
constexpr std::uint8_t kEndProgram = 0x4C;
constexpr std::uint8_t kGetPsp = 0x62;

void succeed(CpuState& cpu) { cpu.flags &= static_cast<std::uint16_t>(~CpuState::kCarryFlag); }
// AX is an error code only while carry is set, so both change together; the other flags keep their
// values.
void fail(CpuState& cpu, std::uint16_t error) {
  cpu.ax = error;
  cpu.flags |= CpuState::kCarryFlag;
}

}  // namespace

void GuestDos::serve(CpuState& cpu, ProgramTask& task) {
  switch (cpu.ah()) {
    case kWriteDollarText:
    case kSetVector:
    case kGetVector:
    case kVersion:
    case kAllocate:
    case kFree:
    case kResize:
    case kGetPsp:
      return trace_dos_call(cpu, task, [&] {
        serve_own(cpu, task);
        return true;
      });
  }
  dos_service(cpu, task);
  // The PSP's job file table shows the handles as DOS keeps them.
  const auto table = task.dos().handles.job_file_table();
  // Repeated after each call passed on, since an open or a close can change the table and a
  // program may read it straight from its PSP. A call that leaves by an exception skips the copy.
  std::memcpy(memory_.at(guest::linear({psp_, 0}) + offsetof(ProgramSegmentPrefix, handles)), table.data(),
              table.size());
}

void GuestDos::serve_own(CpuState& cpu, ProgramTask& task) {
  switch (cpu.ah()) {
    case kWriteDollarText: return write_dollar_text(cpu, task);
    case kSetVector: return write_vector(memory_, cpu.al(), {cpu.ds, cpu.dx});
    case kGetVector: {
      const FarAddress vector = read_vector(memory_, cpu.al());
      cpu.es = vector.segment;
      cpu.bx = vector.offset;
      return;
    }
    case kVersion:
      // The major number goes in AL and the minor in AH, so version 5.0 reads as AX = 0005h.
      cpu.ax = std::uint16_t{kVersionMinor} << 8 | kVersionMajor;
      cpu.bx = cpu.cx = 0;
      return;
    case kGetPsp: cpu.bx = psp_; return;
    // What is left is 48h, 49h and 4Ah. A number added to the list in serve but not here would
    // land in memory_call and run as a resize.
    default: return memory_call(cpu);
  }
}

void GuestDos::end_program(CpuState& cpu, ProgramTask& task) {
  // AX becomes 4C00h whatever the program left in it: AH asks for the end of the program and AL is
  // exit code 0.
  cpu.ax = std::uint16_t{kEndProgram} << 8;
  dos_service(cpu, task);
}

void GuestDos::write_dollar_text(CpuState& cpu, ProgramTask& task) {
  const FarAddress text{cpu.ds, cpu.dx};
  // The search stops at the segment's end instead of wrapping: DX = FFF0h leaves 16 bytes. An
  // address such as FFFF:0010 is already at 100000h, past the megabyte, so reach is 0 and memory
  // is not touched.
  const std::size_t room = 0x10000u - cpu.dx;
  const std::uint32_t first = guest::linear(text);
  const std::size_t reach = first < guest::kMemoryBytes ? std::min<std::size_t>(room, guest::kMemoryBytes - first) : 0;
  const void* end = reach == 0 ? nullptr : std::memchr(memory_.at(first), '$', reach);
  if (end == nullptr) throw GeneralProtectionFault(text, "DOS text: no '$' inside its segment");
  const auto length = static_cast<std::size_t>(static_cast<const std::byte*>(end) - memory_.at(first));
  write_standard_output(task, std::string_view(reinterpret_cast<const char*>(memory_.at(first)), length));
  // DOS leaves the '$' (24h) in AL after this call; AH keeps the function number.
  cpu.ax = static_cast<std::uint16_t>((cpu.ax & 0xFF00) | '$');
}

void GuestDos::memory_call(CpuState& cpu) {
  DosArena::Answer answer;
  switch (cpu.ah()) {
    case kAllocate: answer = arena_.allocate(cpu.bx, psp_); break;
    case kFree: answer.error = arena_.free(cpu.es); break;
    default: answer = arena_.resize(cpu.es, cpu.bx); break;
  }
  if (answer.error != DosError::kNone) {
    // With BX set to the largest block, a program can ask for FFFFh paragraphs just to learn what
    // is free and then ask again. Other errors leave BX alone.
    if (answer.error == DosError::kNoMemory) cpu.bx = answer.largest;
    return fail(cpu, static_cast<std::uint16_t>(answer.error));
  }
  // Only an allocation has a segment to return; a successful free or resize leaves AX as it was.
  if (cpu.ah() == kAllocate) cpu.ax = answer.segment;
  succeed(cpu);
}

}  // namespace qx9
