// How the controller's DOS lays out a 16-bit program's megabyte (linear addresses,
// segment * 16 + offset):
//
//   00000-003FF  interrupt vector table: the program may change its vectors
//   00400-00FFF  BIOS data area, left zero
//   01000-01FFF  the OS's code: the entry stubs its vectors point at, the return
//                stub of a CGI call
//   02000-02FFF  request records, lent writable for the call in progress
//   03000-03FFF  the server's stack for CGI calls, right below the read-only
//                texts: a stack run off its bottom wraps onto them and faults
//                before a byte outside it is written
//   04000-12FFF  request texts, lent read-only
//   13000-13FFF  the OS's objects shown read-only (the server's settings)
//   14000-9FFFF  the DOS memory arena: environment, PSP and program, blocks of
//                the DOS memory calls
//   A0000-FFFFF  upper memory: nothing is ever loaded there
//
// 01000-13FFF is the block the OS keeps for itself: a program never writes there
// except into the server's stack and the record of the call in progress. Code runs only in the OS's code
// page and in the arena's allocated blocks.
#pragma once

#include <cstdint>

#include "qx9/machine/far_address.h"

namespace qx9::guest {

inline constexpr std::uint32_t kMemoryBytes = 0x100000;
inline constexpr std::uint32_t kPageBytes = 0x1000;
inline constexpr std::uint32_t kParagraphBytes = 16;

inline constexpr std::uint32_t kVectorTable = 0x00000;
inline constexpr std::uint32_t kOsCode = 0x01000;
inline constexpr std::uint32_t kOsRecords = 0x02000;
inline constexpr std::uint32_t kServerStack = 0x03000;
inline constexpr std::uint32_t kServerStackEnd = 0x04000;
inline constexpr std::uint32_t kOsTexts = 0x04000;
inline constexpr std::uint32_t kOsShown = 0x13000;
inline constexpr std::uint32_t kOsEnd = 0x14000;
inline constexpr std::uint32_t kOsStart = kOsCode;
inline constexpr std::uint32_t kArenaStart = kOsEnd;
inline constexpr std::uint32_t kArenaEnd = 0xA0000;

// The segment the server's DS holds when it calls a CGI function.
inline constexpr std::uint16_t kOsDataSegment = kOsShown / kParagraphBytes;

constexpr std::uint32_t linear(FarAddress address) {
  return std::uint32_t{address.segment} * kParagraphBytes + address.offset;
}
// The far address of a paragraph's first byte.
constexpr FarAddress paragraph_address(std::uint32_t linear) {
  return {static_cast<std::uint16_t>(linear / kParagraphBytes), static_cast<std::uint16_t>(linear % kParagraphBytes)};
}
constexpr bool in_server_stack(std::uint32_t linear) { return linear >= kServerStack && linear < kServerStackEnd; }
constexpr bool in_os_block(std::uint32_t linear) {
  return linear >= kOsStart && linear < kOsEnd && !in_server_stack(linear);
}
// The server's stack as a CGI call starts on it: SS:0 is its bottom, so running
// off it wraps SP to the top of SS's window, into the texts.
inline constexpr FarAddress kServerStackTop{kServerStack / kParagraphBytes,
                                            static_cast<std::uint16_t>(kServerStackEnd - kServerStack)};

}  // namespace qx9::guest
