// DOS names as a program may give them, relative to a current directory: what a
// name resolves to is always a path of 8.3 names inside the drive, never "." or
// "..", never longer than the name allowed, and a name refused says why with an
// error DOS has for names.
//
// Input: a byte for the wildcards (odd: allowed) and the depth of the current
// directory (the byte / 2 mod 4), then the name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qx9/dos/dos_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace qx9::fuzz {
namespace {

bool is_dos_component(std::string_view name, bool wildcards) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::string_view::npos && extension.empty()) return false;
  for (const char c : std::string(base) + std::string(extension)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || (byte >= 'a' && byte <= 'z')) return false;
    if (std::string_view("\"+,./:;<=>[\\]|").find(c) != std::string_view::npos) return false;
    if (!wildcards && (c == '*' || c == '?')) return false;
  }
  return true;
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  if (size == 0) return 0;
  const bool wildcards = (data[0] & 1) != 0;
  const DosDirectory current(static_cast<std::size_t>(data[0] / 2 % 4), "DIR");
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto parsed = parse_dos_name(text, current, wildcards ? Wildcards::kAllowed : Wildcards::kRefused);
  if (const DosError* error = std::get_if<DosError>(&parsed)) {
    fuzz::check(*error == DosError::kFileNotFound || *error == DosError::kPathNotFound, "error {} for a name",
                static_cast<int>(*error));
    return 0;
  }
  const DosName& name = std::get<DosName>(parsed);
  fuzz::check(text.size() <= kMaxDosPathBytes, "a name of {} bytes taken", text.size());
  for (const std::string& part : name.directory)
    fuzz::check(fuzz::is_dos_component(part, false), "directory component \"{}\"", part);
  if (!name.last.empty()) fuzz::check(fuzz::is_dos_component(name.last, wildcards), "last component \"{}\"", name.last);
  return 0;
}
