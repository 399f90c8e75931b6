/*
 * Turns the bytes of a file into a DosImage, without touching guest memory. read_dos_image() picks
 * the format and read_exe() checks the sizes and the table position in an MZ header before it
 * copies or indexes by them. Segments stay relative here, because the load segment is not known
 * until the loader has a block; whether each relocation falls inside the load module is also
 * checked there.
 */
#include "qx9/cpu/dos_image.h"

#include <fmt/format.h>

namespace qx9 {
namespace {

constexpr std::size_t kPageBytes = 512;
constexpr std::size_t kHeaderBytes = 0x1C;

// The MZ header's words, by their offsets.
enum HeaderWord : std::size_t {
  kLastPageBytes = 0x02,
  kPages = 0x04,
  kRelocationCount = 0x06,
  kHeaderParagraphs = 0x08,
  kMinAllocation = 0x0A,
  kMaxAllocation = 0x0C,
  kInitialSs = 0x0E,
  kInitialSp = 0x10,
  kInitialIp = 0x14,
  kInitialCs = 0x16,
  kRelocationTable = 0x18,
};

// Little-endian, and without a bounds check: the caller makes sure that offset + 1 is inside the
// file.
std::uint16_t word_at(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[offset]) |
                                    std::to_integer<unsigned>(bytes[offset + 1]) << 8);
}

// Both orders of the two letters count as the signature. A file of one byte is too short for it
// and goes on as a .COM.
bool is_mz(std::span<const std::byte> file) {
  if (file.size() < 2) return false;
  const auto first = std::to_integer<char>(file[0]), second = std::to_integer<char>(file[1]);
  return (first == 'M' && second == 'Z') || (first == 'Z' && second == 'M');
}

DosImage read_exe(std::span<const std::byte> file) {
  if (file.size() < kHeaderBytes) throw BadExecutable(fmt::format("an MZ header has {} bytes, the file {}", kHeaderBytes, file.size()));
  const std::size_t last_page = word_at(file, kLastPageBytes);
  const std::size_t pages = word_at(file, kPages);
  if (pages == 0 || last_page >= kPageBytes)
    throw BadExecutable(fmt::format("MZ header: {} pages, {} bytes in the last", pages, last_page));
  // The page count includes the last, partly used page, and 0 bytes in the last means it is full.
  // With 3 pages and 80 in the last: 1536 - 432 = 1104 bytes. The header is part of this size, and
  // file bytes past it are not loaded.
  const std::size_t image_bytes = pages * kPageBytes - (last_page == 0 ? 0 : kPageBytes - last_page);
  const std::size_t header_bytes = std::size_t{word_at(file, kHeaderParagraphs)} * 16;
  if (image_bytes > file.size())
    throw BadExecutable(fmt::format("MZ header: {} bytes of image, the file has {}", image_bytes, file.size()));
  // Guarantees that the fixed header words lie inside the header and that the subtraction implied
  // by the copy below cannot go negative.
  if (header_bytes < kHeaderBytes || header_bytes > image_bytes)
    throw BadExecutable(fmt::format("MZ header: a header of {} bytes in an image of {}", header_bytes, image_bytes));
  if (header_bytes == image_bytes)
    throw BadExecutable(fmt::format("MZ header: no load module after its header of {} bytes", header_bytes));
  const std::size_t relocations = word_at(file, kRelocationCount);
  const std::size_t table = word_at(file, kRelocationTable);
  // Together with the checks above this keeps each table read inside the file. It applies with 0
  // relocations too, so the table offset must still not pass the header.
  if (table + relocations * 4 > header_bytes)
    throw BadExecutable(fmt::format("MZ header: {} relocations at {} run past the header", relocations, table));

  DosImage image;
  image.format = DosImage::Format::kExe;
  image.load_module.assign(file.begin() + static_cast<std::ptrdiff_t>(header_bytes),
                           file.begin() + static_cast<std::ptrdiff_t>(image_bytes));
  for (std::size_t i = 0; i < relocations; ++i) {
    const std::size_t entry = table + i * 4;
    // An entry stores its offset first and its segment second, the reverse of FarAddress.
    image.relocations.push_back({word_at(file, entry + 2), word_at(file, entry)});
  }
  image.min_paragraphs = word_at(file, kMinAllocation);
  image.max_paragraphs = word_at(file, kMaxAllocation);
  image.entry = {word_at(file, kInitialCs), word_at(file, kInitialIp)};
  image.stack = {word_at(file, kInitialSs), word_at(file, kInitialSp)};
  return image;
}

}  // namespace

DosImage read_dos_image(std::span<const std::byte> file) {
  // Comes before the .COM size limit, which does not apply to an .EXE.
  if (is_mz(file)) return read_exe(file);
  if (file.empty()) throw BadExecutable("an empty file");
  if (file.size() > DosImage::kMaxComBytes)
    throw BadExecutable(fmt::format("a .COM holds at most {} bytes, the file {}", DosImage::kMaxComBytes, file.size()));
  // Entry, stack and allocation sizes keep their defaults; the loader works out a .COM's start
  // from its PSP and block.
  DosImage image;
  image.load_module.assign(file.begin(), file.end());
  return image;
}

}  // namespace qx9
