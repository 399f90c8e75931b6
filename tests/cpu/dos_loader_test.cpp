/*
 * Checks how a DOS program file becomes a program ready to run in guest memory. read_dos_image
 * judges the file's format and header and throws BadExecutable on a bad one; load_dos_program then
 * takes blocks from the arena for the environment and the program, fills in the PSP and returns
 * the starting registers. The loader tests read the outcome back from guest memory and the arena's
 * block list, while the DosImage tests need neither.
 */
#include "qx9/cpu/dos_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qx9/cpu/program_segment_prefix.h"
#include "tests/cpu/cpu_test_files.h"

namespace qx9 {
namespace {

using testing::program_bytes;

// The environment's header is at 0x1400, its block at 0x1401 and 0x1402, the program's header at
// 0x1403, which puts the PSP at 0x1404.
constexpr std::uint16_t kArenaFirst = 0x1400;
constexpr std::uint16_t kArenaEnd = 0xA000;
// The environment's header, its 2 paragraphs, then the program's header.
constexpr std::uint16_t kPsp = kArenaFirst + 1 + 2 + 1;

// The bytes of a literal, NULs too, without the literal's own.
template <std::size_t N>
std::vector<std::byte> bytes_of(const char (&text)[N]) {
  std::vector<std::byte> bytes(N - 1);
  std::memcpy(bytes.data(), text, N - 1);
  return bytes;
}

// Gives a default Block when none starts at the segment, so a missing block shows up as a failed
// comparison.
DosArena::Block block_at(const DosArena& arena, std::uint16_t segment) {
  for (const DosArena::Block& block : arena.blocks()) {
    if (block.segment == segment) return block;
  }
  return {};
}

// Copies the bytes because the address may be odd, as that of a relocated operand is.
std::uint16_t word_at(GuestMemory& memory, std::uint32_t linear) {
  std::uint16_t word;
  std::memcpy(&word, memory.at(linear), 2);
  return word;
}

class DosLoaderTest : public ::testing::Test {
 protected:
  LoadedProgram load(const std::vector<std::byte>& file, std::string_view tail = " one two") {
    return load_dos_program(memory, arena, read_dos_image(file), "C:\\PROG.COM", tail);
  }
  ProgramSegmentPrefix psp(std::uint16_t segment) {
    ProgramSegmentPrefix prefix;
    std::memcpy(&prefix, memory.at(std::uint32_t{segment} * 16), sizeof prefix);
    return prefix;
  }

  GuestMemory memory;
  // Declared after memory, because it is built on it.
  DosArena arena{memory, kArenaFirst, kArenaEnd};
};

TEST_F(DosLoaderTest, AComGetsTheLargestBlockAndStartsAt100WithAllSegmentsOnItsPsp) {
  const LoadedProgram loaded = load(bytes_of("\xB8\x00\x4C\xCD\x21"));
  EXPECT_EQ(loaded.psp, kPsp);
  GuestRegisters expected;
  expected.cpu.ds = expected.cpu.es = kPsp;
  expected.cs = expected.ss = kPsp;
  expected.ip = 0x0100;
  expected.sp = 0xFFFE;
  // Compares the whole register set, so a register not set above must have its default value.
  EXPECT_EQ(loaded.start, expected);
  EXPECT_EQ(word_at(memory, kPsp * 16u + 0xFFFE), 0u) << "a RET goes to the PSP's INT 20h";
  EXPECT_EQ(std::memcmp(memory.at(kPsp * 16u + 0x100), "\xB8\x00\x4C\xCD\x21", 5), 0);
  // A .COM takes all that is left: 0xA000 - 0x1404 = 0x8BFC paragraphs, owned by its own PSP.
  EXPECT_EQ(block_at(arena, kPsp), (DosArena::Block{kPsp, kArenaEnd - kPsp, kPsp}));
}

TEST_F(DosLoaderTest, ThePspHoldsTheCommandTailTheEnvironmentAndTheConsoleHandles) {
  load(bytes_of("\xC3"));
  const ProgramSegmentPrefix prefix = psp(kPsp);
  EXPECT_EQ(prefix.end_program[0], 0xCD);
  EXPECT_EQ(prefix.end_program[1], 0x20);
  EXPECT_EQ(prefix.memory_top, kArenaEnd);
  EXPECT_EQ(prefix.tail_length, 8);
  // The carriage return follows the 8 characters of the tail and is not counted in tail_length.
  EXPECT_EQ(std::string(prefix.tail, 9), " one two\r");
  EXPECT_EQ(prefix.handles[0], 1);
  EXPECT_EQ(prefix.handles[2], 1);
  EXPECT_EQ(prefix.handles[3], 0) << "the auxiliary device";
  EXPECT_EQ(prefix.handles[4], 2) << "the printer";
  EXPECT_EQ(prefix.handles[5], 0xFF);
  EXPECT_EQ(prefix.dos_call[0], 0xCD);
  EXPECT_EQ(prefix.environment, kArenaFirst + 1);
  const char* environment = reinterpret_cast<const char*>(memory.at(prefix.environment * 16u));
  // The length is given because the text has NULs inside: 10 bytes of variables with their end, a
  // count word of 1, then 12 bytes of program path. These 24 bytes are why the environment takes 2
  // paragraphs.
  const std::string expected("PATH=C:\\\0\0\x01\0C:\\PROG.COM\0", 24);
  EXPECT_EQ(std::string(environment, expected.size()), expected);
  EXPECT_EQ(arena.blocks().front().owner, kPsp) << "the environment is the program's";
}

TEST_F(DosLoaderTest, ATailLongerThanAPspHoldsIsCut) {
  // 131 characters, 5 more than the 126 that are kept.
  const std::string tail = " " + std::string(130, 'x');
  const LoadedProgram loaded = load(bytes_of("\xC3"), tail);
  EXPECT_TRUE(loaded.tail_cut);
  const ProgramSegmentPrefix prefix = psp(kPsp);
  EXPECT_EQ(prefix.tail_length, 126);
  EXPECT_EQ(prefix.tail[126], '\r');
}

TEST_F(DosLoaderTest, ATailOfWhatAPspHoldsIsWhole) {
  // Exactly at the limit, where a check off by one would report a cut.
  const LoadedProgram loaded = load(bytes_of("\xC3"), std::string(126, 'y'));
  EXPECT_FALSE(loaded.tail_cut);
  EXPECT_EQ(psp(kPsp).tail_length, 126);
}

TEST_F(DosLoaderTest, AnExeIsLoadedPastItsPspRelocatedWithItsOwnStackAndEntry) {
  const std::vector<std::byte> file = program_bytes("mz.exe");
  const DosImage image = read_dos_image(file);
  ASSERT_EQ(image.format, DosImage::Format::kExe);
  ASSERT_EQ(image.relocations.size(), 1u);
  const LoadedProgram loaded = load(file);
  // The PSP fills 0x100 bytes, which is 0x10 paragraphs, so the load module starts at 0x1414.
  const std::uint16_t load_segment = kPsp + 0x10;
  GuestRegisters expected;
  expected.cpu.ds = expected.cpu.es = kPsp;
  expected.cs = load_segment;
  expected.ip = 0;
  expected.ss = static_cast<std::uint16_t>(load_segment + image.stack.segment);
  expected.sp = 0x200;
  EXPECT_EQ(loaded.start, expected);
  EXPECT_EQ(image.stack.segment, 4) << "two paragraphs of code, two of data";
  // The operand is one byte in, after the opcode. Relocation adds the load segment to the 2 stored
  // there, giving 0x1416.
  EXPECT_EQ(word_at(memory, load_segment * 16u + 1), load_segment + 2) << "MOV AX, data segment, relocated";
  EXPECT_EQ(std::memcmp(memory.at((load_segment + 2) * 16u), "Hello from an MZ", 16), 0);
  // Unlike the .COM, this file sets a maximum, so it gets 0x114 paragraphs and the rest of the
  // arena stays free.
  EXPECT_EQ(block_at(arena, kPsp).paragraphs, 0x10 + 4 + 0x100) << "PSP, load module, maximum allocation";
}

TEST_F(DosLoaderTest, AnExeThatDoesNotFitItsMinimumIsRefused) {
  std::vector<std::byte> file = program_bytes("mz.exe");
  // The field is a little-endian word, so the high byte comes second. The whole arena has only
  // 0x8C00 paragraphs.
  file[0x0A] = std::byte{0x00};
  file[0x0B] = std::byte{0xF0};  // a minimum of 0xF000 paragraphs
  EXPECT_THROW(load(file), BadExecutable);
}

TEST(DosImage, BadFilesSayWhatIsWrong) {
  std::vector<std::byte> exe = program_bytes("mz.exe");
  struct Case {
    const char* name;
    std::vector<std::byte> file;
    const char* why;
  };
  // Changes one byte in a copy, so each case has a single fault and exe stays good for the next.
  auto with = [&](std::size_t offset, std::uint8_t value) {
    std::vector<std::byte> changed = exe;
    changed[offset] = std::byte{value};
    return changed;
  };
  // The numbers in the messages follow from the 96-byte file: 2 pages with 96 bytes in the last
  // make 512 + 96 = 608, and 7 header paragraphs make 112. Five relocations of 4 bytes from offset
  // 28 end at 48, past the 32-byte header.
  const Case cases[] = {
      {"empty", {}, "an empty file"},
      {"too big a .COM", std::vector<std::byte>(0xFF01), "a .COM holds at most 65280 bytes, the file 65281"},
      {"short header", bytes_of("MZ\x10"), "an MZ header has 28 bytes, the file 3"},
      {"more pages than the file", with(0x04, 2), "MZ header: 608 bytes of image, the file has 96"},
      {"header bigger than the image", with(0x08, 7), "MZ header: a header of 112 bytes in an image of 96"},
      {"header that is the whole image", with(0x08, 6), "MZ header: no load module after its header of 96 bytes"},
      {"relocations past the header", with(0x06, 5), "MZ header: 5 relocations at 28 run past the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_dos_image(c.file);
      // Reached only when the bad file was accepted without an exception.
      ADD_FAILURE() << "read";
    } catch (const BadExecutable& bad) {
      EXPECT_STREQ(bad.what(), c.why);
    }
  }
}

TEST(DosImage, WhatAFileIsGoesByItsFirstBytes) {
  EXPECT_EQ(read_dos_image(bytes_of("\xC3")).format, DosImage::Format::kCom);
  EXPECT_EQ(read_dos_image(program_bytes("mz.exe")).format, DosImage::Format::kExe);
  std::vector<std::byte> zm = program_bytes("mz.exe");
  // Turns the signature MZ into ZM, which marks an .EXE as well.
  std::swap(zm[0], zm[1]);
  EXPECT_EQ(read_dos_image(zm).format, DosImage::Format::kExe);
}

}  // namespace
}  // namespace qx9
