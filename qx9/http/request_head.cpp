/*
 * Walks the received bytes line by line, keeping between calls the offset of the first unchecked
 * line and the counts gathered so far. check() measures a line and passes it to
 * check_request_line() or check_header_line(); the blank line leads to finish(), which judges what
 * depends on the head as a whole. A refusal ends the walk at once. When the bytes run out the
 * verdict is incomplete, and the next call resumes at the same line.
 */
#include "qx9/http/request_head.h"

#include <charconv>

#include "qx9/http/ascii.h"
#include "qx9/http/request_target.h"

namespace qx9 {
namespace {

// RFC 9110 5.6.2: the characters of a token (method, header name).
constexpr bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// controls.
constexpr bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The result stays inside the same buffer even when nothing is left, so check_header_line() can
// take an offset from its data().
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

HeadVerdict HeadCheck::refuse(int status, std::string_view reason) {
  HeadVerdict verdict;
  verdict.kind = HeadVerdict::Kind::kRefused;
  verdict.status = status;
  verdict.reason = reason;
  return verdict;
}

HeadVerdict HeadCheck::check_request_line(std::string_view line) {
  if (line.size() > kMaxRequestLineBytes) return refuse(414, "request line too long");
  for (char c : line) {
    if (is_control(c)) return refuse(400, "control byte in the request line");
  }
  // The outermost spaces delimit the target, so "GET /a b HTTP/1.1" yields the target "/a b",
  // which the search for a space below refuses. "GET /" has one space, found from both ends, and
  // fails at once.
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space)
    return refuse(400, "malformed request line");
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!is_token(method) || target.empty() || target.find(' ') != std::string_view::npos)
    return refuse(400, "malformed request line");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(400, "unsupported HTTP version");
  // Kept for finish(): HTTP/1.0 may omit Host but may not use Transfer-Encoding.
  http10_ = version == "HTTP/1.0";
  const TargetForm form = target_form(target);
  if (form == TargetForm::kInvalid) return refuse(400, "malformed request target");
  absolute_target_ = form == TargetForm::kAbsolute;
  request_line_seen_ = true;
  return {};
}

HeadVerdict HeadCheck::check_header_line(std::string_view line, std::size_t at) {
  if (++header_lines_ > kMaxHeaderLines) return refuse(431, "header fields too large");
  // front() needs a non-empty line; check() sends the empty one to finish() instead.
  if (line.front() == ' ' || line.front() == '\t') return refuse(400, "folded header line");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return refuse(400, "header line without colon");
  const std::string_view name = line.substr(0, colon);
  // is_token() would refuse such a name too; testing first gives it a reason of its own. An empty
  // name falls through to is_token().
  if (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    return refuse(400, "whitespace before a header's colon");
  if (!is_token(name)) return refuse(400, "malformed header name");
  const std::string_view raw_value = line.substr(colon + 1);
  for (char c : raw_value) {
    if (is_control(c) && c != '\t') return refuse(400, "control byte in a header value");
  }
  const std::string_view value = trimmed(raw_value);
  // Turns a place in the line into one in the received bytes: for "Content-Length: 5" starting at
  // offset 20, the value lies 16 bytes in, so 36 is stored.
  const std::size_t value_at = at + static_cast<std::size_t>(value.data() - line.data());
  if (equal_ignoring_case(name, "host")) {
    ++hosts_;
  } else if (equal_ignoring_case(name, "content-length")) {
    ++content_lengths_;
    content_length_at_ = value_at;
    content_length_size_ = value.size();
  } else if (equal_ignoring_case(name, "transfer-encoding")) {
    ++transfer_encodings_;
    transfer_encoding_at_ = value_at;
    transfer_encoding_size_ = value.size();
  }
  return {};
}

HeadVerdict HeadCheck::finish(std::string_view received, std::size_t head_bytes) {
  if (hosts_ > 1) return refuse(400, "more than one Host");
  // An absolute target names the host itself, so it may come without the header.
  if (hosts_ == 0 && !http10_ && !absolute_target_) return refuse(400, "no Host");
  if (content_lengths_ > 1 || transfer_encodings_ > 1 || (content_lengths_ == 1 && transfer_encodings_ == 1))
    return refuse(400, "ambiguous body length");
  HeadVerdict verdict;
  verdict.kind = HeadVerdict::Kind::kComplete;
  verdict.head_bytes = head_bytes;
  if (transfer_encodings_ == 1) {
    // Only "chunked" alone: any other coding, or one after it, we cannot frame.
    const std::string_view coding = received.substr(transfer_encoding_at_, transfer_encoding_size_);
    if (http10_ || !equal_ignoring_case(coding, "chunked")) return refuse(400, "unsupported Transfer-Encoding");
    verdict.framing = BodyFraming::kChunked;
  } else if (content_lengths_ == 1) {
    const std::string_view text = received.substr(content_length_at_, content_length_size_);
    // With digits alone let through, "+5" and "5, 5" are refused here, and overflow is the one
    // error from_chars can still report.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
      return refuse(400, "malformed Content-Length");
    std::size_t length = 0;
    const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), length);
    // Overflow leaves length at 0, so the error code must be tested beside the limit. 16384
    // passes, 16385 gets 413.
    if (parsed.ec == std::errc::result_out_of_range || length > kMaxBodyBytes) return refuse(413, "body too large");
    verdict.framing = length == 0 ? BodyFraming::kNone : BodyFraming::kLength;
    verdict.content_length = length;
  }
  return verdict;
}

HeadVerdict HeadCheck::check(std::string_view received) {
  // One empty line before the request line is forgiven, as the library does.
  if (checked_ == 0 && !request_line_seen_) {
    // One byte cannot tell an empty line from a request line. Once checked_ is 2 this block is not
    // entered again, so a second empty line is refused as a malformed request line.
    if (received.size() < 2) return {};
    if (received.substr(0, 2) == "\r\n") checked_ = 2;
  }
  while (true) {
    const std::size_t line_end = received.find('\n', checked_);
    // Refused as soon as the line can no longer fit, not when it ends, and by the
    // same measure when it has ended: how the bytes were cut changes no verdict.
    const std::size_t before_lf = (line_end == std::string_view::npos ? received.size() : line_end) - checked_;
    // The extra 1 is the CR: a line of 4096 bytes measures 4097 here and passes.
    if (!request_line_seen_ && before_lf > kMaxRequestLineBytes + 1) return refuse(414, "request line too long");
    // A lone CR may begin the blank line, which counts nothing.
    const bool blank_line = before_lf == 1 && received[checked_] == '\r';
    if (request_line_seen_ && !blank_line && header_bytes_ + before_lf > kMaxHeaderBytes)
      return refuse(431, "header fields too large");
    if (line_end == std::string_view::npos) return {};
    // The first test keeps received[line_end - 1] from reading the previous line's byte, or one
    // before the buffer.
    if (line_end == checked_ || received[line_end - 1] != '\r') return refuse(400, "line not ended by CR LF");
    const std::size_t at = checked_;
    const std::string_view line = received.substr(at, line_end - 1 - at);
    checked_ = line_end + 1;
    HeadVerdict verdict;
    if (!request_line_seen_) {
      verdict = check_request_line(line);
    } else if (line.empty()) {
      // checked_ is already past the blank line, so it equals the size of the head.
      return finish(received, checked_);
    } else {
      // Adds CR and LF, while the measure above left out the LF: a total of 8193 passes there as
      // 8192 and is refused below.
      header_bytes_ += line.size() + 2;
      if (header_bytes_ > kMaxHeaderBytes) return refuse(431, "header fields too large");
      verdict = check_header_line(line, at);
    }
    // A line that passes returns the default kIncomplete, which here means go on to the next line.
    if (verdict.kind == HeadVerdict::Kind::kRefused) return verdict;
  }
}

}  // namespace qx9
