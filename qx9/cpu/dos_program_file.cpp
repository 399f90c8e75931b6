/*
 * Tells from a host file's name whether it is a DOS program, and reads such a file whole into
 * memory to build a CpuExecutable from its bytes.
 */
#include "qx9/cpu/dos_program_file.h"

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>


namespace qx9 {

bool names_dos_program(std::string_view name) {
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  // toupper is undefined for the negative values a plain char may hold, hence the cast to unsigned
  // char first.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".COM" || extension == ".EXE";
}

std::unique_ptr<CpuExecutable> read_dos_program(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw BadExecutable(fmt::format("{}: {}", path.string(),
                                    std::filesystem::exists(path, error) ? "is not a file" : "no such file"));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw BadExecutable(fmt::format("{}: cannot be read", path.string()));
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  try {
    return std::make_unique<CpuExecutable>(path.filename().string(),
                                           std::as_bytes(std::span(bytes.data(), bytes.size())));
  } catch (const BadExecutable& bad) {
    // Thrown again to put the full path in front, as the constructor is given only the file name.
    throw BadExecutable(fmt::format("{}: {}", path.string(), bad.what()));
  }
}

}  // namespace qx9
