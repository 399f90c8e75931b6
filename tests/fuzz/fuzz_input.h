// A fuzzer's bytes read from the front as the fields of one case. Past the end every
// field reads as zero or empty, so every input, even an empty one, is a case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx9::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  // Little-endian, as the controller stores words.
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t dword() { return word() | std::uint32_t{word()} << 16; }

  // Up to `length` bytes.
  std::string_view bytes(std::size_t length) {
    const std::string_view taken = rest_.substr(0, std::min(length, rest_.size()));
    rest_.remove_prefix(taken.size());
    return taken;
  }
  // A length byte, then that many bytes.
  std::string_view counted() { return bytes(byte()); }
  // A length word, then that many bytes.
  std::string_view long_counted() { return bytes(word()); }
  std::string_view rest() { return bytes(rest_.size()); }

 private:
  std::string_view rest_;
};

}  // namespace qx9::fuzz
