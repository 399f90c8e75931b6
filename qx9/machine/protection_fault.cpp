#include "qx9/machine/protection_fault.h"

#include <cstdio>

namespace qx9 {

std::string format_far_address(std::uint16_t segment, std::uint16_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

GeneralProtectionFault::GeneralProtectionFault(std::uint16_t segment, std::uint16_t offset,
                                               const std::string& what)
    : std::runtime_error("general protection fault at " + format_far_address(segment, offset) +
                         ": " + what),
      segment_(segment),
      offset_(offset) {}

}  // namespace qx9
