// A DOS executable as read from its file: a .COM (the bytes, loaded at offset
// 0x100 of its PSP's segment) or an MZ .EXE (header, load module, relocation
// table, minimum and maximum allocation, SS:SP and CS:IP). Which one a file is
// goes by its first two bytes, as DOS decides it, not by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "qx9/machine/far_address.h"

namespace qx9 {

class BadExecutable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DosImage {
  // The most a .COM may hold: its segment less the PSP and a stack word, as DOS
  // counts it.
  static constexpr std::size_t kMaxComBytes = 0xFF00;

  enum class Format { kCom, kExe };
  Format format = Format::kCom;
  std::vector<std::byte> load_module;
  // Words to which the load segment is added; segments relative to it.
  std::vector<FarAddress> relocations;
  // Paragraphs wanted past the load module.
  std::uint16_t min_paragraphs = 0;
  std::uint16_t max_paragraphs = 0;
  // Segments relative to the load segment (an .EXE's).
  FarAddress entry;
  FarAddress stack;
};

// Throws BadExecutable saying what is wrong with the file.
DosImage read_dos_image(std::span<const std::byte> file);

}  // namespace qx9
