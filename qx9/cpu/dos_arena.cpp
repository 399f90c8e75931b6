/*
 * Keeps the memory control blocks as bytes in guest memory and decodes them afresh on each call,
 * since the running program can overwrite them at any moment. The calls that allocate, free or
 * resize first walk the chain with blocks() and give up when it does not add up. merge_free() and
 * take() then edit headers without checking the chain themselves, so they must come after that
 * walk. Header changes go through write(), which also raises the generation.
 */
#include "qx9/cpu/dos_arena.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qx9 {
namespace {

constexpr char kMiddle = 'M';
constexpr char kLast = 'Z';
constexpr std::size_t kNameBytes = 8;

}  // namespace

// A decoded copy: changing it does nothing to the guest until write() stores it. The defaults make
// a free last block, which take() relies on for the owner of what it splits off.
struct DosArena::Header {
  char kind = kLast;
  std::uint16_t owner = kFreeOwner;
  std::uint16_t paragraphs = 0;
  char name[kNameBytes] = {};
};

DosArena::DosArena(GuestMemory& memory, std::uint16_t first, std::uint16_t end)
    : memory_(memory), first_(first), end_(end) {
  // The header uses up one paragraph of the range: from 0x1000 to 0x9000 the free block holds
  // 0x7FFF.
  write(first_, {kLast, kFreeOwner, static_cast<std::uint16_t>(end_ - first_ - 1), {}});
}

// Decodes whatever bytes are there; judging the kind and size is left to blocks().
DosArena::Header DosArena::header(std::uint16_t segment) const {
  const std::byte* bytes = memory_.at(std::uint32_t{segment} * guest::kParagraphBytes);
  Header header;
  header.kind = static_cast<char>(bytes[0]);
  header.owner = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[1]) | std::to_integer<unsigned>(bytes[2]) << 8);
  header.paragraphs =
      static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[3]) | std::to_integer<unsigned>(bytes[4]) << 8);
  std::memcpy(header.name, bytes + 8, kNameBytes);
  return header;
}

void DosArena::write(std::uint16_t segment, const Header& header) {
  std::byte* bytes = memory_.at(std::uint32_t{segment} * guest::kParagraphBytes);
  std::memset(bytes, 0, guest::kParagraphBytes);
  bytes[0] = static_cast<std::byte>(header.kind);
  bytes[1] = static_cast<std::byte>(header.owner & 0xFF);
  bytes[2] = static_cast<std::byte>(header.owner >> 8);
  bytes[3] = static_cast<std::byte>(header.paragraphs & 0xFF);
  bytes[4] = static_cast<std::byte>(header.paragraphs >> 8);
  std::memcpy(bytes + 8, header.name, kNameBytes);
  // Counts changes made here only; a program that stores over a header itself does not raise it.
  ++generation_;
}

std::vector<DosArena::Block> DosArena::blocks() const {
  std::vector<Block> chain;
  // 32 bits wide, so a corrupt size such as 0xFFFF runs past end_ and is caught instead of
  // wrapping to a lower segment.
  std::uint32_t segment = first_;
  for (;;) {
    if (segment >= end_) return {};
    const Header block = header(static_cast<std::uint16_t>(segment));
    if (block.kind != kMiddle && block.kind != kLast) return {};
    const std::uint32_t next = segment + 1 + block.paragraphs;
    // The last block must end exactly at end_; one that stops short counts as destroyed just like
    // one that overruns.
    if (next > end_ || (block.kind == kLast && next != end_)) return {};
    chain.push_back({static_cast<std::uint16_t>(segment + 1), block.paragraphs, block.owner});
    if (block.kind == kLast) return chain;
    segment = next;
  }
}

bool DosArena::is_block(std::uint16_t segment) const {
  const std::vector<Block> chain = blocks();
  return std::any_of(chain.begin(), chain.end(), [&](const Block& block) { return block.segment == segment; });
}

// DOS joins free neighbours when it next looks for room.
void DosArena::merge_free() {
  std::uint16_t segment = first_;
  for (;;) {
    Header block = header(segment);
    if (block.kind == kLast) return;
    const auto next = static_cast<std::uint16_t>(segment + 1 + block.paragraphs);
    const Header following = header(next);
    if (block.owner == kFreeOwner && following.owner == kFreeOwner) {
      block.kind = following.kind;
      // The swallowed header becomes data too: free blocks of 3 and 4 paragraphs join into one of
      // 8.
      block.paragraphs = static_cast<std::uint16_t>(block.paragraphs + 1 + following.paragraphs);
      write(segment, block);
      // Stays on the same block, so that a run of three or more free ones collapses into one.
      continue;
    }
    segment = next;
  }
}

// Gives `owner` the front of a block at least `paragraphs` long. The remainder becomes a free
// block that pays for its own header: 4 out of 10 leaves 5, and 9 out of 10 leaves a block of 0.
DosArena::Answer DosArena::take(std::uint16_t header_segment, std::uint16_t paragraphs, std::uint16_t owner) {
  Header block = header(header_segment);
  if (block.paragraphs > paragraphs) {
    Header rest;
    // The remainder now sits where the old block ended, so it inherits the 'Z' if there was one.
    rest.kind = block.kind;
    rest.paragraphs = static_cast<std::uint16_t>(block.paragraphs - paragraphs - 1);
    write(static_cast<std::uint16_t>(header_segment + 1 + paragraphs), rest);
    block.kind = kMiddle;
    block.paragraphs = paragraphs;
  }
  block.owner = owner;
  write(header_segment, block);
  return {DosError::kNone, static_cast<std::uint16_t>(header_segment + 1), 0};
}

DosArena::Answer DosArena::allocate(std::uint16_t paragraphs, std::uint16_t owner) {
  if (blocks().empty()) return {DosError::kArenaDestroyed, 0, 0};
  merge_free();
  std::uint16_t largest = 0;
  for (const Block& block : blocks()) {
    if (block.owner != kFreeOwner) continue;
    if (block.paragraphs >= paragraphs) return take(static_cast<std::uint16_t>(block.segment - 1), paragraphs, owner);
    largest = std::max(largest, block.paragraphs);
  }
  return {DosError::kNoMemory, 0, largest};
}

DosArena::Answer DosArena::allocate_largest(std::uint16_t owner) {
  if (blocks().empty()) return {DosError::kArenaDestroyed, 0, 0};
  merge_free();
  std::optional<Block> largest;
  for (const Block& block : blocks()) {
    // Strictly greater, so the lowest of equally large blocks wins.
    if (block.owner == kFreeOwner && (!largest || block.paragraphs > largest->paragraphs)) largest = block;
  }
  if (!largest) return {DosError::kNoMemory, 0, 0};
  return take(static_cast<std::uint16_t>(largest->segment - 1), largest->paragraphs, owner);
}

// Changes the owner only; the data stays, and joining with neighbours waits for the next
// merge_free().
DosError DosArena::free(std::uint16_t segment) {
  if (blocks().empty()) return DosError::kArenaDestroyed;
  if (!is_block(segment)) return DosError::kBadBlock;
  const auto header_segment = static_cast<std::uint16_t>(segment - 1);
  Header block = header(header_segment);
  block.owner = kFreeOwner;
  write(header_segment, block);
  return DosError::kNone;
}

DosArena::Answer DosArena::resize(std::uint16_t segment, std::uint16_t paragraphs) {
  if (blocks().empty()) return {DosError::kArenaDestroyed, 0, 0};
  if (!is_block(segment)) return {DosError::kBadBlock, 0, 0};
  // Gathers all the free room behind the block under a single header, the only one looked at
  // below.
  merge_free();
  const auto header_segment = static_cast<std::uint16_t>(segment - 1);
  Header block = header(header_segment);
  if (paragraphs > block.paragraphs && block.kind == kMiddle) {
    const auto next = static_cast<std::uint16_t>(segment + block.paragraphs);
    const Header following = header(next);
    const std::uint32_t joined = std::uint32_t{block.paragraphs} + 1 + following.paragraphs;
    if (following.owner != kFreeOwner) return {DosError::kNoMemory, 0, block.paragraphs};
    // Too little room after it: DOS still grows the block as far as it can.
    block.kind = following.kind;
    // A block of 4 before a free one of 5 becomes 10. Asked for 8, take() below cuts it back and
    // leaves 1 free; asked for 12, it keeps the 10 and reports them.
    block.paragraphs = static_cast<std::uint16_t>(joined);
    write(header_segment, block);
    if (joined < paragraphs) return {DosError::kNoMemory, 0, block.paragraphs};
  } else if (paragraphs > block.paragraphs) {
    return {DosError::kNoMemory, 0, block.paragraphs};
  }
  // Reads the header again, so the growth had to be written first. When shrinking, it turns the
  // tail into a free block.
  take(header_segment, paragraphs, block.owner);
  return {DosError::kNone, segment, 0};
}

// Does not check the chain: `segment` must be the data segment of an existing block. A name of 8
// characters or more fills the field with no NUL after it.
void DosArena::set_owner(std::uint16_t segment, std::uint16_t owner, std::string_view name) {
  const auto header_segment = static_cast<std::uint16_t>(segment - 1);
  Header block = header(header_segment);
  block.owner = owner;
  std::memset(block.name, 0, kNameBytes);
  std::memcpy(block.name, name.data(), std::min(name.size(), kNameBytes));
  write(header_segment, block);
}

}  // namespace qx9
