// The DOS memory arena: a chain of memory control blocks in the program's own
// memory, as DOS keeps it, so the memory calls (48h, 49h, 4Ah) behave as on the
// chip and a program that overwrites a control block finds the arena destroyed.
//
// Each block is one paragraph of header, then its data:
//   0     'M', or 'Z' for the last block
//   1-2   owner: the PSP segment of the program, 0 free, 8 the system
//   3-4   size of the data in paragraphs
//   8-15  the owner's name, NUL-padded
// Allocation is first fit; free neighbours merge.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qx9/cpu/guest_memory.h"
#include "qx9/dos/dos_errors.h"

namespace qx9 {

class DosArena {
 public:
  static constexpr std::uint16_t kFreeOwner = 0;
  static constexpr std::uint16_t kSystemOwner = 8;

  struct Block {
    std::uint16_t segment;     // of its data, one paragraph past the header
    std::uint16_t paragraphs;
    std::uint16_t owner;
    bool operator==(const Block&) const = default;
  };
  struct Answer {
    DosError error = DosError::kNone;
    std::uint16_t segment = 0;  // the block allocated
    std::uint16_t largest = 0;  // on kNoMemory: the most that would have fitted
  };

  // One free block from `first` (the segment of its header) up to `end`.
  DosArena(GuestMemory& memory, std::uint16_t first, std::uint16_t end);

  Answer allocate(std::uint16_t paragraphs, std::uint16_t owner);
  // The largest free block, whole.
  Answer allocate_largest(std::uint16_t owner);
  DosError free(std::uint16_t segment);
  // A block that cannot grow as far as asked grows as far as it can, and the
  // answer is kNoMemory with its new size as the largest.
  Answer resize(std::uint16_t segment, std::uint16_t paragraphs);
  void set_owner(std::uint16_t segment, std::uint16_t owner, std::string_view name);

  // The blocks in address order; empty when the chain is destroyed.
  std::vector<Block> blocks() const;
  // Rises with every change of the chain.
  std::uint32_t generation() const { return generation_; }

 private:
  struct Header;
  Header header(std::uint16_t segment) const;
  void write(std::uint16_t segment, const Header& header);
  // Whether a block of the chain has its data at `segment`.
  bool is_block(std::uint16_t segment) const;
  void merge_free();
  Answer take(std::uint16_t header_segment, std::uint16_t paragraphs, std::uint16_t owner);

  GuestMemory& memory_;
  std::uint16_t first_, end_;
  std::uint32_t generation_ = 0;
};

}  // namespace qx9
