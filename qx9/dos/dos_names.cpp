/*
 * Turns the names a DOS program gives into checked directory lists and upper-case 8.3 names, and
 * compares such names with search patterns. parse_dos_name splits a path, resolves it against the
 * directory it is given and passes each real component through component, which cuts what is too
 * long. dos_form takes host names instead and refuses what does not fit. dos_pattern spreads a
 * name over a padded array, and matches compares two of these. Nothing here looks at the drive, so
 * a parsed name need not exist.
 */
#include "qx9/dos/dos_names.h"

#include <algorithm>
#include <cctype>

namespace qx9 {
namespace {

constexpr std::string_view kSeparators = "\\/";
constexpr std::string_view kWildcards = "*?";
constexpr std::size_t kBaseBytes = 8;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

bool is_name_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Compared as unsigned, bytes from 0x80 up pass the first test where char is signed too. The
  // wildcards and the dot are refused here; callers that take them handle them first.
  return byte > 0x20 && std::string_view("\"*+,./:;<=>?[\\]|").find(c) == std::string_view::npos;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// One component cut to 8.3, as DOS cuts it; nothing when it holds what no name may.
std::optional<std::string> component(std::string_view text, bool wildcards) {
  // The split is at the first dot, so a second one lands in the extension and is refused there:
  // "A.B.C" gives nothing.
  const std::size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (base.empty()) return std::nullopt;
  const auto allowed = [wildcards](char c) {
    return is_name_character(c) || (wildcards && kWildcards.find(c) != std::string_view::npos);
  };
  // The whole text is checked before the cut, so a forbidden character past the eighth still
  // refuses the name.
  if (!std::all_of(base.begin(), base.end(), allowed) || !std::all_of(extension.begin(), extension.end(), allowed))
    return std::nullopt;
  // "longfilename.text" becomes "LONGFILE.TEX", and "name." becomes "NAME", as an empty extension
  // takes its dot with it.
  std::string name = upper(base.substr(0, kBaseBytes));
  if (!extension.empty()) name += "." + upper(extension.substr(0, kExtensionBytes));
  return name;
}

bool is_device(std::string_view name) {
  // The extension does not count, so "NUL.TXT" is a device. The comparison is exact: the name must
  // be in upper case already, as component returns it.
  const std::string_view base = name.substr(0, name.find('.'));
  return std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
}

}  // namespace

std::variant<DosName, DosError> parse_dos_name(std::string_view text, const DosDirectory& current, Wildcards wildcards) {
  if (text.size() > kMaxDosPathBytes) return DosError::kPathNotFound;
  if (text.size() >= 2 && text[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(text[0])) != 'C') return DosError::kPathNotFound;
    text.remove_prefix(2);
  }
  if (text.empty()) return DosError::kPathNotFound;
  DosName name;
  // Tested after the drive is taken off, so "C:FOO" is still relative to the current directory
  // while "C:\FOO" starts at the root.
  if (kSeparators.find(text.front()) == std::string_view::npos) name.directory = current;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find_first_of(kSeparators, start);
    // At the last part `end` is npos, and substr cuts the oversized length to what is left. After
    // a closing separator this adds an empty part.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty()) {
      // "\" at the start, or at the end of a directory's name.
      if (i == 0 || last) continue;
      return DosError::kPathNotFound;
    }
    // When the path ends in ".", ".." or a separator, `last` stays empty and `directory` holds the
    // whole path.
    if (part == ".") continue;
    if (part == "..") {
      if (name.directory.empty()) return DosError::kPathNotFound;
      name.directory.pop_back();
      continue;
    }
    const std::optional<std::string> dos = component(part, last && wildcards == Wildcards::kAllowed);
    // Only a bad last component is a missing file; one before it means that the path itself is
    // wrong.
    if (!dos) return last ? DosError::kFileNotFound : DosError::kPathNotFound;
    if (last) {
      name.last = *dos;
      name.is_device = is_device(*dos);
    } else {
      name.directory.push_back(*dos);
    }
  }
  return name;
}

std::optional<std::string> dos_form(std::string_view host_name) {
  // This also keeps "." and ".." of a listing out.
  if (host_name.empty() || host_name.front() == '.') return std::nullopt;
  const std::size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : host_name.substr(dot + 1);
  if (base.size() > kBaseBytes || extension.size() > kExtensionBytes) return std::nullopt;
  if (dot != std::string_view::npos && extension.empty()) return std::nullopt;
  if (!std::all_of(base.begin(), base.end(), is_name_character) ||
      !std::all_of(extension.begin(), extension.end(), is_name_character))
    return std::nullopt;
  return upper(host_name);
}

DosPattern dos_pattern(std::string_view last) {
  DosPattern pattern;
  pattern.fill(' ');
  const std::size_t dot = last.find('.');
  const auto fill = [&pattern](std::string_view part, std::size_t first, std::size_t size) {
    for (std::size_t i = 0; i < size && i < part.size(); ++i) {
      // A star fills the rest of its field and ends it, so "A*B.C" is 'A', seven '?', then 'C' and
      // two spaces.
      if (part[i] == '*') {
        std::fill(pattern.begin() + static_cast<std::ptrdiff_t>(first + i),
                  pattern.begin() + static_cast<std::ptrdiff_t>(first + size), '?');
        return;
      }
      pattern[first + i] = part[i];
    }
  };
  fill(last.substr(0, dot), 0, kBaseBytes);
  if (dot != std::string_view::npos) fill(last.substr(dot + 1), kBaseBytes, kExtensionBytes);
  return pattern;
}

bool matches(const DosPattern& pattern, std::string_view dos_name) {
  const DosPattern name = dos_pattern(dos_name);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // '?' also matches the padding, so "A?.TXT" finds "A.TXT" and "*.*" finds a name without
    // extension. Letters must agree in case.
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::string dos_directory_text(const DosDirectory& directory) {
  std::string text;
  for (const std::string& part : directory) text += (text.empty() ? "" : "\\") + part;
  return text;
}

}  // namespace qx9
