/*
 * Splits a path on the flash drive into components, or refuses it whole when one of them cannot be
 * a FAT name. Outer separators are stripped first, so "//web/a/" gives "web" and "a" as a
 * directory. The components are views into the caller's text, which must outlive them.
 */
#include "qx9/dos/drive_names.h"

#include <algorithm>

namespace qx9 {
namespace {

constexpr std::string_view kSeparators = "/\\";

bool is_fat_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
  });
}

}  // namespace

std::optional<DriveName> parse_drive_name(std::string_view name) {
  const std::size_t first = name.find_first_not_of(kSeparators);
  if (first == std::string_view::npos) return DriveName{{}, true};
  name.remove_prefix(first);
  DriveName parsed;
  parsed.is_directory = kSeparators.find(name.back()) != std::string_view::npos;
  if (parsed.is_directory) name.remove_suffix(name.size() - 1 - name.find_last_not_of(kSeparators));
  for (;;) {
    const std::size_t end = name.find_first_of(kSeparators);
    const std::string_view part = name.substr(0, end);
    // Two separators inside a name leave an empty part, which is refused: "a//b" gives nothing.
    if (!is_fat_name(part)) return std::nullopt;
    parsed.components.push_back(part);
    if (end == std::string_view::npos) return parsed;
    name.remove_prefix(end + 1);
  }
}

}  // namespace qx9
