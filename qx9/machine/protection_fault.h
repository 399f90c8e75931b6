// A general protection fault: a program touched a far address that its segment does
// not cover. The web server answers the request it happened in with 500; a main
// routine that faults ends its program.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qx9 {

class GeneralProtectionFault : public std::runtime_error {
 public:
  GeneralProtectionFault(std::uint16_t segment, std::uint16_t offset, const std::string& what);
  std::uint16_t segment() const { return segment_; }
  std::uint16_t offset() const { return offset_; }

 private:
  std::uint16_t segment_, offset_;
};

// "1234:0010"
std::string format_far_address(std::uint16_t segment, std::uint16_t offset);

}  // namespace qx9
