// The framing of the remote serial protocol a debugger speaks: "$body#cc", with cc
// the body's byte sum modulo 256 in hex, each packet acknowledged with '+' or
// refused with '-'; a lone 0x03 between packets asks the program to stop.
//
// The reader holds at most kMaxPacketBytes of a body: a longer packet is taken to
// its end (its checksum still counted) and reported as too long, never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx9 {

class GdbPacketReader {
 public:
  // What the stub offers as its packet size; a body longer than this is refused.
  static constexpr std::size_t kMaxPacketBytes = 0x4000;

  struct Event {
    enum class Kind { kPacket, kBadChecksum, kTooLong, kInterrupt, kAck, kNak };
    Kind kind;
    std::string body;  // kPacket
    bool operator==(const Event&) const = default;
  };

  // Takes one byte; an event when it completes one.
  std::optional<Event> take(char byte);

 private:
  enum class State { kBetween, kBody, kFirstDigit, kSecondDigit };
  State state_ = State::kBetween;
  std::string body_;
  bool too_long_ = false;
  std::uint8_t sum_ = 0;
  int sent_sum_ = 0;
};

// "$body#cc"
std::string frame_packet(std::string_view body);

// Lower-case hex of bytes, and back (nothing for odd lengths or other characters).
std::string to_hex(std::span<const std::byte> bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A hex number of at most 8 digits.
std::optional<std::uint32_t> parse_hex(std::string_view hex);
// A binary body with its escapes ('}' then the byte xor 0x20) undone.
std::string unescape_binary(std::string_view data);

}  // namespace qx9
