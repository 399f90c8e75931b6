// A real-mode far address as the programs pass it: segment and offset. What the
// segment stands for depends on the memory it is used in (see memory.h).
#pragma once

#include <fmt/format.h>

#include <cstdint>

namespace qx9 {

struct FarAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  bool is_null() const { return segment == 0 && offset == 0; }
  // Offset arithmetic only, wrapping at 64 KiB as in real mode.
  FarAddress operator+(std::uint16_t bytes) const {
    return {segment, static_cast<std::uint16_t>(offset + bytes)};
  }
  bool operator==(const FarAddress&) const = default;
};

}  // namespace qx9

// "1234:0010"
template <>
struct fmt::formatter<qx9::FarAddress> : fmt::formatter<std::string_view> {
  auto format(qx9::FarAddress address, fmt::format_context& context) const {
    return fmt::format_to(context.out(), "{:04X}:{:04X}", address.segment, address.offset);
  }
};
