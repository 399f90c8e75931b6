/*
 * Holds the program's megabyte in one page-aligned allocation and turns far addresses into host
 * pointers after checking them against the segment, the end of memory and the block the OS keeps.
 * Data for a call is copied in by lend and, if writable, copied out by give_back, in strict
 * last-in, first-out order within each of two areas. Objects passed to show get a lasting place
 * instead. One mutex guards the lists of lent and shown blocks, while the bytes themselves are
 * reached without it.
 */
#include "qx9/cpu/guest_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "qx9/machine/protection_fault.h"

namespace qx9 {
namespace {

constexpr std::size_t kSegmentBytes = 0x10000;

// Rounds up, so 1 and 16 give 16, 17 gives 32 and 0 stays 0. Blocks placed this way start on a
// paragraph and can be addressed with offset 0.
std::uint32_t round_to_paragraph(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + guest::kParagraphBytes - 1) / guest::kParagraphBytes *
                                    guest::kParagraphBytes);
}

// Every far access must lie inside its segment and inside the megabyte.
void check_reach(FarAddress address, std::size_t length, const char* what) {
  // Summed in size_t, because a 16-bit sum would wrap and hide the overrun. Ending exactly at the
  // limit is allowed: offset FFF0h takes 16 bytes, and a 17th faults.
  if (std::size_t{address.offset} + length > kSegmentBytes)
    throw GeneralProtectionFault(address, fmt::format("{}: runs past the end of segment {:04X}", what, address.segment));
  // A high segment can pass the first check and still leave the megabyte: FFFF:0010 is 100000h.
  // Such an address faults and does not wrap to 0.
  if (std::size_t{guest::linear(address)} + length > guest::kMemoryBytes)
    throw GeneralProtectionFault(address, fmt::format("{}: runs past the end of memory", what));
}

}  // namespace

// Memory from the aligned new must go back through the matching aligned delete; the default
// deleter would be undefined behaviour.
void GuestMemory::DeleteAligned::operator()(std::byte* bytes) const {
  ::operator delete[](bytes, std::align_val_t{guest::kPageBytes});
}

GuestMemory::GuestMemory()
    : bytes_(static_cast<std::byte*>(::operator new[](guest::kMemoryBytes, std::align_val_t{guest::kPageBytes}))) {
  // The allocation comes uninitialised, and areas such as the BIOS data area are expected to read
  // as zero.
  std::memset(bytes_.get(), 0, guest::kMemoryBytes);
}

// The caller holds lend_mutex_. A 20-byte block on top at 02000h puts the next one at 02020h.
std::uint32_t GuestMemory::LendStack::next() const {
  return lent.empty() ? start : lent.back().linear + round_to_paragraph(lent.back().size);
}

bool GuestMemory::lent_writable(std::uint32_t linear, std::size_t size) const {
  std::lock_guard lock(lend_mutex_);
  // The range must fit within a single block: a write across two neighbouring blocks, or into the
  // padding after one, is refused. Texts are not searched, as they are lent read-only.
  return std::any_of(records_.lent.begin(), records_.lent.end(), [&](const Lent& block) {
    return linear >= block.linear && linear + size <= block.linear + block.size;
  });
}

std::byte* GuestMemory::bytes(FarAddress address, std::size_t length, Access access, const char* what) {
  check_reach(address, length, what);
  const std::uint32_t first = guest::linear(address);
  const std::uint32_t end = first + static_cast<std::uint32_t>(length);
  // The stack exemption needs the whole access inside it. A write of 32 bytes at 03FF0h runs into
  // the texts at 04000h, so it counts as touching the OS's block.
  const bool inside_the_stack = first >= guest::kServerStack && end <= guest::kServerStackEnd;
  const bool touches_os = first < guest::kOsEnd && end > guest::kOsStart && !inside_the_stack;
  // Reads pass anywhere in the megabyte, and an empty write neither faults nor is reported.
  if (access == Access::kWrite && length != 0 && touches_os && !lent_writable(first, length))
    throw GeneralProtectionFault(address,
                                 fmt::format("{}: write into memory the operating system keeps for itself", what));
  // The caller writes through the returned pointer, so this is the last moment to report the range
  // before it changes. Writes to the server's stack are reported too, those into lent records are
  // not.
  if (access == Access::kWrite && length != 0 && !touches_os && write_observer_) write_observer_(first, length);
  return at(first);
}

std::string_view GuestMemory::text(FarAddress address, const char* what) {
  const std::uint32_t first = guest::linear(address);
  const std::size_t in_segment = kSegmentBytes - address.offset;
  const std::size_t in_memory = first < guest::kMemoryBytes ? guest::kMemoryBytes - first : 0;
  const std::size_t room = std::min(in_segment, in_memory);
  // An address past the megabyte is clamped to its end, so that no pointer outside the allocation
  // is formed; room is then 0 and the call faults.
  const char* text = reinterpret_cast<const char*>(at(std::min(first, guest::kMemoryBytes)));
  const void* nul = room == 0 ? nullptr : std::memchr(text, 0, room);
  if (nul == nullptr) {
    throw GeneralProtectionFault(address, room == in_memory
                                              ? fmt::format("{}: text runs past the end of memory", what)
                                              : fmt::format("{}: text without NUL inside segment {:04X}", what,
                                                            address.segment));
  }
  // The view points into the program's memory and is no copy: later writes there show through it.
  return {text, static_cast<std::size_t>(static_cast<const char*>(nul) - text)};
}

// Counts the bytes from the address up to the first limit a write would meet, in line with what
// bytes() accepts; 0 means nothing can be written there.
std::size_t GuestMemory::writable_bytes(FarAddress address) {
  const std::uint32_t first = guest::linear(address);
  if (first >= guest::kMemoryBytes) return 0;
  std::size_t room = std::min<std::size_t>(kSegmentBytes - address.offset, guest::kMemoryBytes - first);
  if (guest::in_server_stack(first)) return std::min<std::size_t>(room, guest::kServerStackEnd - first);
  if (guest::in_os_block(first)) {
    std::lock_guard lock(lend_mutex_);
    for (const Lent& block : records_.lent) {
      // Only the rest of the block counts: 8 bytes into a 20-byte record, 12 remain.
      if (first >= block.linear && first < block.linear + block.size) return block.linear + block.size - first;
    }
    return 0;
  }
  // Memory below the OS's block ends where that block starts, so an address at 00FF0h has 16
  // bytes.
  if (first < guest::kOsStart) room = std::min<std::size_t>(room, guest::kOsStart - first);
  return room;
}

FarAddress GuestMemory::lend(void* host, std::size_t size, Access access, const char* label) {
  std::lock_guard lock(lend_mutex_);
  LendStack& stack = access == Access::kWrite ? records_ : texts_;
  const std::uint32_t linear = stack.next();
  // The unrounded size is enough here, since the areas end on a paragraph and rounding up cannot
  // cross that end.
  if (linear + size > stack.end)
    throw std::runtime_error(fmt::format("{}: no room left in the operating system's memory ({} bytes)", label, size));
  std::memcpy(at(linear), host, size);
  // The host pointer is kept only for a writable block, and must stay valid until give_back copies
  // into it. Null marks a block with nothing to copy out.
  stack.lent.push_back({linear, size, access == Access::kWrite ? host : nullptr});
  return guest::paragraph_address(linear);
}

void GuestMemory::give_back(FarAddress address) {
  // Compared as a linear address, so 0000:2000 gives back what was lent as 0200:0000.
  const std::uint32_t linear = guest::linear(address);
  std::lock_guard lock(lend_mutex_);
  LendStack& stack = linear < records_.end ? records_ : texts_;
  if (stack.lent.empty() || stack.lent.back().linear != linear)
    throw std::logic_error(fmt::format("{} given back out of turn", address));
  // What the program wrote into a writable block reaches the host's bytes; then
  // nothing of it is left for the next call to read.
  const Lent& block = stack.lent.back();
  if (block.host != nullptr) std::memcpy(block.host, at(block.linear), block.size);
  std::memset(at(block.linear), 0, round_to_paragraph(block.size));
  stack.lent.pop_back();
}

FarAddress GuestMemory::show(const void* host, std::size_t size, const char* label) {
  std::lock_guard lock(lend_mutex_);
  auto shown = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& object) { return object.host == host; });
  // Only an object's first showing takes room, which is never released. Later calls find it by its
  // host address, so far addresses the program has kept stay good.
  if (shown == shown_.end()) {
    if (next_shown_ + size > guest::kOsEnd)
      throw std::runtime_error(fmt::format("{}: no room left to show it", label));
    shown = shown_.insert(shown_.end(), {host, next_shown_});
    next_shown_ += round_to_paragraph(size);
  }
  // Done on every call, so the program sees the host's present values.
  std::memcpy(at(shown->linear), host, size);
  return guest::paragraph_address(shown->linear);
}

}  // namespace qx9
