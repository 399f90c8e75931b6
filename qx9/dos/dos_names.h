// Names as a DOS program gives them: an optional "C:" (the flash drive, the only
// drive), components separated by '\' or '/', each an 8.3 name that DOS takes
// case-insensitively and cuts to 8 and 3 characters, "." and ".." as DOS resolves
// them. A name never leaves the drive: ".." above the root is no path.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qx9/dos/dos_errors.h"

namespace qx9 {

// A directory on the drive, from the root: its components' DOS names.
using DosDirectory = std::vector<std::string>;

struct DosName {
  DosDirectory directory;  // where the last component is
  std::string last;        // its DOS name, upper case; empty for the root
  bool is_device = false;  // CON, NUL, PRN, ... in any directory
};

// Whether the last component may hold '*' and '?' (a search pattern).
enum class Wildcards { kRefused, kAllowed };

inline constexpr std::size_t kMaxDosPathBytes = 127;
// The longest directory DOS makes or enters, as 47h gives it: its 64 bytes with the NUL.
inline constexpr std::size_t kMaxDirectoryTextBytes = 63;

// `text` taken relative to `current`; an error as DOS answers a name it cannot use.
std::variant<DosName, DosError> parse_dos_name(std::string_view text, const DosDirectory& current,
                                               Wildcards wildcards = Wildcards::kRefused);

// A host file name as DOS shows it ("readme.txt" is "README.TXT"); nothing when it
// is no 8.3 name.
std::optional<std::string> dos_form(std::string_view host_name);

// "*.DAT" as DOS matches it: 8 + 3 characters, '?' matching any (or none).
using DosPattern = std::array<char, 11>;
DosPattern dos_pattern(std::string_view last);
bool matches(const DosPattern& pattern, std::string_view dos_name);

// "SUB\DIR", without the drive and the first '\', as 47h answers it ("" for the root).
std::string dos_directory_text(const DosDirectory& directory);

}  // namespace qx9
