// The program segment prefix DOS puts before every program it loads, byte for
// byte: the 256 bytes at offset 0 of a .COM's segment, and of the segment DS and ES
// hold when an .EXE starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx9 {

#pragma pack(push, 1)
struct ProgramSegmentPrefix {
  static constexpr std::size_t kMaxTailBytes = 126;
  static constexpr std::size_t kHandles = 20;
  // The DTA a program starts with: the command tail's bytes.
  static constexpr std::uint16_t kDefaultTransferArea = 0x80;

  std::uint8_t end_program[2];      // INT 20h
  std::uint16_t memory_top;         // the first segment past the program's block
  std::uint8_t reserved_04;
  std::uint8_t dos_far_call[5];
  std::uint32_t terminate_vector;   // interrupt 22h, 23h and 24h as at start
  std::uint32_t break_vector;
  std::uint32_t error_vector;
  std::uint16_t parent;
  std::uint8_t handles[kHandles];   // 1 the console, 0xFF closed
  std::uint16_t environment;
  std::uint32_t last_stack;
  std::uint16_t handle_count;
  std::uint32_t handle_table;       // far address of `handles`
  std::uint32_t previous;
  std::uint8_t reserved_3c[20];
  std::uint8_t dos_call[3];         // INT 21h, RETF
  std::uint8_t reserved_53[9];
  std::uint8_t fcb1[16];
  std::uint8_t fcb2[20];
  std::uint8_t tail_length;         // without the CR that ends the tail
  char tail[kMaxTailBytes + 1];
};
#pragma pack(pop)

static_assert(sizeof(ProgramSegmentPrefix) == 0x100);
static_assert(offsetof(ProgramSegmentPrefix, memory_top) == 0x02);
static_assert(offsetof(ProgramSegmentPrefix, terminate_vector) == 0x0A);
static_assert(offsetof(ProgramSegmentPrefix, parent) == 0x16);
static_assert(offsetof(ProgramSegmentPrefix, handles) == 0x18);
static_assert(offsetof(ProgramSegmentPrefix, environment) == 0x2C);
static_assert(offsetof(ProgramSegmentPrefix, handle_count) == 0x32);
static_assert(offsetof(ProgramSegmentPrefix, handle_table) == 0x34);
static_assert(offsetof(ProgramSegmentPrefix, dos_call) == 0x50);
static_assert(offsetof(ProgramSegmentPrefix, fcb1) == 0x5C);
static_assert(offsetof(ProgramSegmentPrefix, fcb2) == 0x6C);
static_assert(offsetof(ProgramSegmentPrefix, tail_length) == 0x80);
static_assert(offsetof(ProgramSegmentPrefix, tail) == 0x81);

}  // namespace qx9
