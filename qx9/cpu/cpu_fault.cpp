/*
 * Formats a fault message from its cause, its address and up to eight bytes read from guest memory
 * there.
 */
#include "qx9/cpu/cpu_fault.h"

#include <fmt/format.h>

namespace qx9 {

std::string describe_fault(GuestMemory& memory, std::string_view what, FarAddress at) {
  constexpr std::uint32_t kShownBytes = 8;
  std::string bytes;
  // Near the end of memory fewer bytes are shown, possibly none.
  for (std::uint32_t i = 0, linear = guest::linear(at); i < kShownBytes && linear + i < guest::kMemoryBytes; ++i)
    bytes += fmt::format("{}{:02X}", i == 0 ? "" : " ", std::to_integer<unsigned>(*memory.at(linear + i)));
  if (bytes.empty()) return fmt::format("{} at {}, past the end of memory", what, at);
  return fmt::format("{} at {} (bytes {})", what, at, bytes);
}

}  // namespace qx9
