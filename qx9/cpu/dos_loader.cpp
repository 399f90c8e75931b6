/*
 * Places a DosImage in guest memory and works out the registers it starts with. The environment is
 * allocated first, then the program's block, whose segment becomes the PSP; only then can both
 * blocks be given their real owner. The PSP is filled in, the load module copied behind it and
 * relocated in place, so relocation has to follow the copy. An image that does not fit or has a
 * bad relocation ends the load with BadExecutable, and blocks already allocated are not released
 * here.
 */
#include "qx9/cpu/dos_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "qx9/cpu/program_segment_prefix.h"
#include "qx9/dos/dos_handles.h"

namespace qx9 {
namespace {

constexpr std::uint16_t kPspParagraphs = sizeof(ProgramSegmentPrefix) / guest::kParagraphBytes;
constexpr std::uint16_t kComEntry = 0x100;
// What the chip's shell hands every program.
constexpr char kEnvironment[] = "PATH=C:\\\0";

// Rounds up, so 21 bytes take 2 paragraphs.
std::uint16_t paragraphs_for(std::size_t bytes) {
  return static_cast<std::uint16_t>((bytes + guest::kParagraphBytes - 1) / guest::kParagraphBytes);
}

std::byte* segment_bytes(GuestMemory& memory, std::uint16_t segment) {
  return memory.at(std::uint32_t{segment} * guest::kParagraphBytes);
}

// Reads an interrupt vector as the table holds it: offset in the low half, segment in the high
// half.
std::uint32_t vector(GuestMemory& memory, int number) {
  std::uint32_t far = 0;
  std::memcpy(&far, memory.at(guest::kVectorTable + static_cast<std::uint32_t>(number) * 4), sizeof far);
  return far;
}

// The environment's strings, then the count 1 and the program's own name.
std::uint16_t load_environment(GuestMemory& memory, DosArena& arena, std::string_view path) {
  std::string block(kEnvironment, sizeof kEnvironment);
  // The count is a 16-bit word; the explicit length keeps its zero byte in the string.
  block += std::string("\x01\x00", 2);
  block += path;
  block += '\0';
  const DosArena::Answer answer = arena.allocate(paragraphs_for(block.size()), DosArena::kSystemOwner);
  if (answer.error != DosError::kNone) throw BadExecutable("no room for the environment");
  std::memcpy(segment_bytes(memory, answer.segment), block.data(), block.size());
  return answer.segment;
}

// The program's block: a .COM gets the largest there is, an .EXE what its header
// asks for, at least its minimum.
DosArena::Answer allocate_program(DosArena& arena, const DosImage& image) {
  const std::uint32_t load = paragraphs_for(image.load_module.size());
  std::uint32_t least, most;
  if (image.format == DosImage::Format::kCom) {
    // Room for the PSP, the file and one stack word: a 1-byte .COM needs 259 bytes, so 17
    // paragraphs.
    least = paragraphs_for(kComEntry + image.load_module.size() + 2);
    most = 0xFFFF;
  } else {
    least = kPspParagraphs + load + image.min_paragraphs;
    // Taking the larger of the two keeps a header whose maximum is below its minimum from asking
    // for less than `least`. A maximum of 0xFFFF is clamped and ends up meaning all of the largest
    // block.
    most = std::min<std::uint32_t>(0xFFFF, kPspParagraphs + load + std::max(image.min_paragraphs, image.max_paragraphs));
  }
  std::uint16_t largest = 0;
  // Sees free neighbours already joined, since allocating the environment merged them. A destroyed
  // chain gives no blocks, so `largest` stays 0 and the load is refused.
  for (const DosArena::Block& block : arena.blocks()) {
    if (block.owner == DosArena::kFreeOwner) largest = std::max(largest, block.paragraphs);
  }
  if (largest < least)
    throw BadExecutable(fmt::format("needs {} paragraphs of memory, {} are free", least, largest));
  // Never asks for more than the largest free block, so the allocation finds room.
  return arena.allocate(static_cast<std::uint16_t>(std::min<std::uint32_t>(most, largest)), DosArena::kSystemOwner);
}

// Builds the prefix on the host and copies it over in one go. Returns whether the command tail had
// to be cut.
bool write_psp(GuestMemory& memory, std::uint16_t psp, std::uint16_t block_end, std::uint16_t environment,
               std::string_view command_tail) {
  ProgramSegmentPrefix prefix{};
  // INT 20h at offset 0, which a .COM reaches by returning to the 0 on its stack.
  prefix.end_program[0] = 0xCD;
  prefix.end_program[1] = 0x20;
  prefix.memory_top = block_end;
  prefix.terminate_vector = vector(memory, 0x22);
  prefix.break_vector = vector(memory, 0x23);
  prefix.error_vector = vector(memory, 0x24);
  // The program is its own parent, as DOS's command shell is.
  prefix.parent = psp;
  // As DOS opens them: 0-2 the console, 3 the auxiliary device, 4 the printer.
  const std::array<std::uint8_t, ProgramSegmentPrefix::kHandles> handles = DosHandles().job_file_table();
  std::copy(handles.begin(), handles.end(), prefix.handles);
  prefix.environment = environment;
  prefix.handle_count = ProgramSegmentPrefix::kHandles;
  // A far pointer to the table inside this same PSP, segment in the high half.
  prefix.handle_table = std::uint32_t{psp} << 16 | offsetof(ProgramSegmentPrefix, handles);
  prefix.previous = 0xFFFFFFFF;
  // INT 21h followed by a far return, so a program can far-call this spot for DOS services.
  prefix.dos_call[0] = 0xCD;
  prefix.dos_call[1] = 0x21;
  prefix.dos_call[2] = 0xCB;
  // Two empty FCBs: the programs take no file names from their tails.
  std::memset(prefix.fcb1 + 1, ' ', 11);
  std::memset(prefix.fcb2 + 1, ' ', 11);
  const std::size_t kept = std::min(command_tail.size(), ProgramSegmentPrefix::kMaxTailBytes);
  prefix.tail_length = static_cast<std::uint8_t>(kept);
  std::memcpy(prefix.tail, command_tail.data(), kept);
  // The carriage return ends the tail but is not counted in tail_length.
  prefix.tail[kept] = '\r';
  std::memcpy(segment_bytes(memory, psp), &prefix, sizeof prefix);
  return kept < command_tail.size();
}

// Adds the load segment to each listed word in the copied module: with the module at 0x1010, a
// stored 0x0005 becomes 0x1015.
void relocate(GuestMemory& memory, const DosImage& image, std::uint16_t load_segment) {
  const std::uint32_t module_start = std::uint32_t{load_segment} * guest::kParagraphBytes;
  for (const FarAddress& word : image.relocations) {
    const std::uint32_t at = module_start + guest::linear(word);
    // Both bytes of the word must lie inside the module, or the addition would alter memory beyond
    // it.
    if (at + 2 > module_start + image.load_module.size())
      throw BadExecutable(fmt::format("relocation {} lies outside the load module", word));
    std::uint16_t value;
    std::memcpy(&value, memory.at(at), sizeof value);
    value = static_cast<std::uint16_t>(value + load_segment);
    std::memcpy(memory.at(at), &value, sizeof value);
  }
}

}  // namespace

LoadedProgram load_dos_program(GuestMemory& memory, DosArena& arena, const DosImage& image, std::string_view path,
                               std::string_view command_tail) {
  const std::uint16_t environment = load_environment(memory, arena, path);
  const DosArena::Answer block = allocate_program(arena, image);
  const std::uint16_t psp = block.segment;
  std::uint16_t paragraphs = 0;
  // The allocation's answer carries no size, so it is looked up in the chain.
  for (const DosArena::Block& owned : arena.blocks()) {
    if (owned.segment == psp) paragraphs = owned.paragraphs;
  }
  const auto block_end = static_cast<std::uint16_t>(psp + paragraphs);
  // From C:\TOOLS\HELLO.COM this keeps HELLO. Without a backslash the search gives npos, and
  // adding 1 wraps to 0, which keeps the whole path.
  std::string name(path.substr(path.find_last_of('\\') + 1));
  name = name.substr(0, name.find('.'));
  arena.set_owner(environment, psp, name);
  arena.set_owner(psp, psp, name);

  LoadedProgram loaded;
  loaded.psp = psp;
  loaded.tail_cut = write_psp(memory, psp, block_end, environment, command_tail);
  const auto load_segment = static_cast<std::uint16_t>(psp + kPspParagraphs);
  std::memcpy(segment_bytes(memory, load_segment), image.load_module.data(), image.load_module.size());
  relocate(memory, image, load_segment);

  GuestRegisters& start = loaded.start;
  // Both formats start with DS and ES at the PSP, which is how an .EXE finds its tail and
  // environment.
  start.cpu.ds = start.cpu.es = psp;
  if (image.format == DosImage::Format::kCom) {
    // The whole segment is the program's, its stack at the top with a 0 on it: a
    // RET from the program goes to the PSP's INT 20h.
    start.cs = start.ss = psp;
    start.ip = kComEntry;
    // Needs 32 bits, as a full segment is 0x10000. With at least 64 KB, SP is 0xFFFE; a block of
    // 0x800 paragraphs gives 0x7FFE.
    const std::uint32_t bytes = std::min<std::uint32_t>(0x10000, std::uint32_t{paragraphs} * guest::kParagraphBytes);
    start.sp = static_cast<std::uint16_t>(bytes - 2);
    std::memset(memory.at(std::uint32_t{psp} * guest::kParagraphBytes + start.sp), 0, 2);
  } else {
    // Only the segments are relative to the load module; IP and SP are used as the header gives
    // them.
    start.cs = static_cast<std::uint16_t>(load_segment + image.entry.segment);
    start.ip = image.entry.offset;
    start.ss = static_cast<std::uint16_t>(load_segment + image.stack.segment);
    start.sp = image.stack.offset;
  }
  return loaded;
}

}  // namespace qx9
