// The strict check of a request head, on its raw bytes, before the HTTP library
// parses them: the library is lenient where a proxy in front of us might not be
// (folded lines, a blank before the colon, two Host headers, one Content-Length
// beside a Transfer-Encoding), and two readings of one byte stream are how
// requests get smuggled. So nothing reaches the library that this refuses, and
// what it passes has one reading only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx9 {

// Method, target and version with single spaces, without the CR LF; longer: 414.
inline constexpr std::size_t kMaxRequestLineBytes = 4096;
// Every header line counted with its CR LF; more in all: 431.
inline constexpr std::size_t kMaxHeaderBytes = 8192;
// More header lines than this: 431.
inline constexpr std::size_t kMaxHeaderLines = 100;
// Declared or chunked; more: 413.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;

enum class BodyFraming : std::uint8_t { kNone, kLength, kChunked };

struct HeadVerdict {
  enum class Kind : std::uint8_t { kIncomplete, kComplete, kRefused };
  Kind kind = Kind::kIncomplete;
  // kRefused: the answer and why.
  int status = 0;
  std::string_view reason;
  // kComplete: bytes from the start through the blank line, and the body.
  std::size_t head_bytes = 0;
  BodyFraming framing = BodyFraming::kNone;
  std::size_t content_length = 0;
};

// Checks a head as its bytes arrive. Each call passes all bytes received so far
// from the head's first byte (they may have moved in memory meanwhile); lines
// already checked are not looked at again.
class HeadCheck {
 public:
  HeadVerdict check(std::string_view received);
  void reset() { *this = HeadCheck(); }

 private:
  HeadVerdict refuse(int status, std::string_view reason);
  HeadVerdict check_request_line(std::string_view line);
  HeadVerdict check_header_line(std::string_view line, std::size_t at);
  HeadVerdict finish(std::string_view received, std::size_t head_bytes);

  std::size_t checked_ = 0;  // bytes of whole lines already checked
  bool request_line_seen_ = false;
  bool http10_ = false;
  bool absolute_target_ = false;
  std::size_t header_bytes_ = 0;
  std::size_t header_lines_ = 0;
  unsigned hosts_ = 0;
  unsigned content_lengths_ = 0;
  unsigned transfer_encodings_ = 0;
  // Offsets into the received bytes: values outlive no call, the bytes may move.
  std::size_t content_length_at_ = 0, content_length_size_ = 0;
  std::size_t transfer_encoding_at_ = 0, transfer_encoding_size_ = 0;
};

}  // namespace qx9
