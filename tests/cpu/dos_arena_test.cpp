/*
 * Checks how DosArena hands out guest memory in 16-byte paragraphs, both by its answers and by the
 * header bytes it keeps in that memory. One sum runs through the expected values: a header takes
 * one paragraph before its block, so a block's segment plus its size is the next header, or the
 * arena's end after the last block. Each test gets a fresh arena and lays out its blocks by the
 * order of its calls, so moving a call changes the segments expected.
 */
#include "qx9/cpu/dos_arena.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx9 {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in qx9 itself, outside the
// unnamed namespace.
void PrintTo(const DosArena::Block& block, std::ostream* out) {
  *out << std::hex << "{" << block.segment << ", " << block.paragraphs << ", owner " << block.owner << "}";
}

namespace {

using Block = DosArena::Block;

constexpr std::uint16_t kFirst = 0x1000;  // the first header
// One past the last paragraph: the first block starts at 0x1001, and 0x1001 + 0x0FFF = 0x2000.
constexpr std::uint16_t kEnd = 0x2000;
constexpr std::uint16_t kProgram = 0x0123;

class DosArenaTest : public ::testing::Test {
 protected:
  GuestMemory memory;
  // Declared after memory, which it is constructed with.
  DosArena arena{memory, kFirst, kEnd};
};

TEST_F(DosArenaTest, StartsAsOneFreeBlockUpToItsEnd) {
  EXPECT_EQ(arena.blocks(), (std::vector<Block>{{0x1001, 0x0FFF, 0}}));
  EXPECT_EQ(std::to_integer<char>(*memory.at(0x10000)), 'Z');
}

TEST_F(DosArenaTest, AllocatesFirstFitAndSplitsWhatIsLeft) {
  const DosArena::Answer a = arena.allocate(0x10, kProgram);
  const DosArena::Answer b = arena.allocate(0x20, kProgram);
  EXPECT_EQ(a.error, DosError::kNone);
  EXPECT_EQ(a.segment, 0x1001);
  EXPECT_EQ(b.segment, 0x1012);
  // The first block ends at 0x1011, the second's header; the second ends at 0x1032, the header of
  // the rest, which keeps 0x2000 - 0x1033 = 0x0FCD.
  EXPECT_EQ(arena.blocks(), (std::vector<Block>{{0x1001, 0x10, kProgram}, {0x1012, 0x20, kProgram},
                                                {0x1033, 0x0FCD, 0}}));
  EXPECT_EQ(std::to_integer<char>(*memory.at(0x10000)), 'M');
  EXPECT_EQ(arena.free(a.segment), DosError::kNone);
  EXPECT_EQ(arena.allocate(0x08, kProgram).segment, 0x1001) << "the freed block comes first";
}

TEST_F(DosArenaTest, TooBigAnAllocationSaysTheLargestThatWouldFit) {
  arena.allocate(0x0800, kProgram);
  const DosArena::Answer answer = arena.allocate(0x0800, kProgram);
  EXPECT_EQ(answer.error, DosError::kNoMemory);
  // The first block's end, 0x1801, holds a header, so 0x2000 - 0x1802 is left.
  EXPECT_EQ(answer.largest, 0x07FE);
}

TEST_F(DosArenaTest, FreeNeighboursMergeWhenRoomIsSought) {
  const std::uint16_t a = arena.allocate(0x10, kProgram).segment;
  const std::uint16_t b = arena.allocate(0x10, kProgram).segment;
  // Keeps b apart from the free rest, so that the merged block is exactly 0x10 + 1 + 0x10
  // paragraphs.
  arena.allocate(0x10, kProgram);
  arena.free(a);
  arena.free(b);
  EXPECT_EQ(arena.allocate(0x21, kProgram).segment, a) << "a, its header and b make 0x21 paragraphs";
}

TEST_F(DosArenaTest, ResizeShrinksInPlaceAndGrowsIntoTheFreeBlockAfter) {
  const std::uint16_t a = arena.allocate(0x100, kProgram).segment;
  EXPECT_EQ(arena.resize(a, 0x40).error, DosError::kNone);
  EXPECT_EQ(arena.blocks().front(), (Block{a, 0x40, kProgram}));
  EXPECT_EQ(arena.resize(a, 0x200).error, DosError::kNone);
  EXPECT_EQ(arena.blocks().front(), (Block{a, 0x200, kProgram}));
  // Lands right behind a, leaving it nothing to grow into.
  arena.allocate(0x10, kProgram);
  const DosArena::Answer refused = arena.resize(a, 0x300);
  EXPECT_EQ(refused.error, DosError::kNoMemory);
  EXPECT_EQ(refused.largest, 0x200) << "the block after is taken";
}

// As DOS 2.1 to 6.0 do: the block is left as large as it can be, so a block
// allocated next cannot land in the room it was given.
TEST_F(DosArenaTest, AResizeThatCannotGrowAsFarAsAskedGrowsAsFarAsItCan) {
  const std::uint16_t a = arena.allocate(0x100, kProgram).segment;
  const std::uint16_t b = arena.allocate(0x100, kProgram).segment;
  const std::uint16_t c = arena.allocate(0x100, kProgram).segment;
  arena.free(b);
  const DosArena::Answer refused = arena.resize(a, 0x300);
  EXPECT_EQ(refused.error, DosError::kNoMemory);
  EXPECT_EQ(refused.largest, 0x201) << "a, the header of b and b";
  EXPECT_EQ(arena.blocks(), (std::vector<Block>{{a, 0x201, kProgram}, {c, 0x100, kProgram}, {0x1304, 0x0CFC, 0}}));
  EXPECT_EQ(arena.allocate(0x80, kProgram).segment, 0x1304) << "past c, not in b's room";
  const DosArena::Answer held = arena.resize(c, 0x200);
  EXPECT_EQ(held.error, DosError::kNoMemory);
  EXPECT_EQ(held.largest, 0x100) << "with a block in use after it, c keeps its size";
  EXPECT_EQ(arena.blocks()[1], (Block{c, 0x100, kProgram}));
}

TEST_F(DosArenaTest, AnythingButABlockIsRefused) {
  arena.allocate(0x10, kProgram);
  // 0x1005 lies inside the block at 0x1001 but does not start one.
  EXPECT_EQ(arena.free(0x1005), DosError::kBadBlock);
  EXPECT_EQ(arena.resize(0x1005, 1).error, DosError::kBadBlock);
}

TEST_F(DosArenaTest, AProgramThatOverwritesAHeaderFindsTheArenaDestroyed) {
  const std::uint16_t a = arena.allocate(0x10, kProgram).segment;
  *memory.at(std::uint32_t{a} * 16 + 0x10 * 16) = std::byte{'X'};  // the next header
  EXPECT_TRUE(arena.blocks().empty());
  EXPECT_EQ(arena.allocate(1, kProgram).error, DosError::kArenaDestroyed);
  // The header of a is intact, yet the call fails: damage further along the chain counts too.
  EXPECT_EQ(arena.free(a), DosError::kArenaDestroyed);
  EXPECT_EQ(arena.resize(a, 1).error, DosError::kArenaDestroyed);
}

TEST_F(DosArenaTest, TheLargestFreeBlockGoesWholeToAProgram) {
  const std::uint16_t a = arena.allocate(0x10, kProgram).segment;
  arena.allocate(0x10, kProgram);
  arena.free(a);
  const DosArena::Answer answer = arena.allocate_largest(kProgram);
  // First fit would give 0x1001, but that freed block has only 0x10 paragraphs.
  EXPECT_EQ(answer.segment, 0x1023);
  EXPECT_EQ(arena.blocks().back(), (Block{0x1023, 0x0FDD, kProgram}));
}

}  // namespace
}  // namespace qx9
