/*
 * Finds packets in a byte stream and frames outgoing ones, with the hex and escape conversions
 * that packet bodies need. GdbPacketReader::take is a state machine fed one byte at a time: '$'
 * opens a body, '#' closes it, and the two hex digits after that decide between a packet and a bad
 * checksum. The free functions keep no state, and those that parse hex give nothing for malformed
 * input.
 */
#include "qx9/cpu/gdb_packets.h"

#include <fmt/format.h>

#include "qx9/machine/hex_digit.h"

namespace qx9 {
namespace {

constexpr char kInterruptByte = 0x03;
constexpr char kEscape = '}';
constexpr char kEscapeXor = 0x20;

}  // namespace

std::optional<GdbPacketReader::Event> GdbPacketReader::take(char byte) {
  using Kind = Event::Kind;
  switch (state_) {
    case State::kBetween:
      if (byte == '$') {
        state_ = State::kBody;
        body_.clear();
        too_long_ = false;
        sum_ = 0;
      } else if (byte == '+') {
        return Event{Kind::kAck, {}};
      } else if (byte == '-') {
        return Event{Kind::kNak, {}};
      } else if (byte == kInterruptByte) {
        return Event{Kind::kInterrupt, {}};
      }
      return std::nullopt;  // anything else between packets is noise
    case State::kBody:
      if (byte == '#') {
        state_ = State::kFirstDigit;
      } else if (body_.size() < kMaxPacketBytes) {
        body_ += byte;
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
      } else {
        too_long_ = true;
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
      }
      return std::nullopt;
    case State::kFirstDigit:
      sent_sum_ = hex_digit(byte) * 16;
      state_ = hex_digit(byte) < 0 ? State::kBetween : State::kSecondDigit;
      if (state_ == State::kBetween) return Event{Kind::kBadChecksum, {}};
      return std::nullopt;
    case State::kSecondDigit: {
      state_ = State::kBetween;
      // Tested before the length, so a damaged long packet is reported as a bad checksum and the
      // client can be asked to send it again.
      if (hex_digit(byte) < 0 || sent_sum_ + hex_digit(byte) != sum_) return Event{Kind::kBadChecksum, {}};
      if (too_long_) return Event{Kind::kTooLong, {}};
      Event packet{Kind::kPacket, std::move(body_)};
      // A moved-from string has an unspecified value.
      body_.clear();
      return packet;
    }
  }
  return std::nullopt;
}

// The body goes out unescaped, so it must hold no '$' or '#'. For "OK" the sum is 0x4f + 0x4b =
// 0x9a, giving "$OK#9a".
std::string frame_packet(std::string_view body) {
  std::uint8_t sum = 0;
  for (const char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return fmt::format("${}#{:02x}", body, sum);
}

std::string to_hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    hex += kDigits[std::to_integer<unsigned>(b) >> 4];
    hex += kDigits[std::to_integer<unsigned>(b) & 0xF];
  }
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::optional<std::uint32_t> parse_hex(std::string_view hex) {
  // Eight digits fill 32 bits exactly, so the value cannot overflow.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : hex) {
    if (hex_digit(c) < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(hex_digit(c));
  }
  return value;
}

std::string unescape_binary(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The pair '}' and 0x03 becomes 0x23, a '#'; a '}' with nothing after it is kept as it is.
    if (data[i] == kEscape && i + 1 < data.size()) {
      bytes += static_cast<char>(data[++i] ^ kEscapeXor);
    } else {
      bytes += data[i];
    }
  }
  return bytes;
}

}  // namespace qx9
