// The 16-bit test programs the build made from tests/cpu/programs, and files read whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qx9::testing {

// The whole file, as bytes.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string program_path(const std::string& file) { return QX9_CPU_PROGRAMS "/" + file; }

// Reads in binary mode so that no byte is translated, and through buffer iterators, which unlike
// >> skip no white space. A file that cannot be opened gives an empty vector rather than an error.
inline std::vector<std::byte> program_bytes(const std::string& file) {
  std::ifstream in(program_path(file), std::ios::binary);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

}  // namespace qx9::testing
