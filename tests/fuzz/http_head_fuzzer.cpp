// The front end's own reading of raw request bytes: the strict check of the head,
// fed as the bytes arrive in pieces of any size, and the decoding of the target
// the head passed. The verdict must not depend on how the bytes were cut; a head
// it passes has one reading only (lines ended by CR LF, no fold, no control byte
// but HTAB in a value, a sane body length); the decoded target lies NUL-terminated
// inside the target's own bytes, with the path decoded and no NUL in it.
//
// Input: how many piece sizes follow (mod 8) and the sizes (0 counts as 1); the
// rest is the bytes received, cut into pieces of those sizes in turn.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/http/request_head.h"
#include "qx9/http/request_target.h"
#include "qx9/machine/diagnostics.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace qx9::fuzz {
namespace {

// Percent-decoding the long way, as the oracle.
std::string decoded_path(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto hex = [&](std::size_t at) { return std::isxdigit(static_cast<unsigned char>(raw[at])) != 0; };
    if (raw[i] == '%' && raw.size() - i >= 3 && hex(i + 1) && hex(i + 2)) {
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

bool same(const HeadVerdict& a, const HeadVerdict& b) {
  return a.kind == b.kind && a.status == b.status && a.head_bytes == b.head_bytes && a.framing == b.framing &&
         a.content_length == b.content_length;
}

std::string shown(const HeadVerdict& verdict) {
  return fmt::format("kind {} status {} ({}) head {} framing {} length {}", static_cast<int>(verdict.kind),
                     verdict.status, verdict.reason, verdict.head_bytes, static_cast<int>(verdict.framing),
                     verdict.content_length);
}

// What a passed head must look like, line by line.
void check_passed_head(std::string_view head, const HeadVerdict& verdict) {
  check(head.ends_with("\r\n\r\n"), "passed head does not end with a blank line");
  check(verdict.content_length <= kMaxBodyBytes, "passed body of {} bytes", verdict.content_length);
  check((verdict.framing == BodyFraming::kLength) == (verdict.content_length > 0), "framing and length disagree");
  if (head.starts_with("\r\n")) head.remove_prefix(2);
  bool request_line = true;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    check(end != std::string_view::npos, "passed a line without CR LF");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    for (char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      check((byte >= 0x20 && byte != 0x7F) || (c == '\t' && !request_line), "passed control byte {:#04x}", byte);
    }
    check(request_line || line.empty() || (line.front() != ' ' && line.front() != '\t'), "passed a folded line");
    request_line = false;
  }
}

// The target of a passed request line, decoded as the front end does, in a block
// of exactly its bytes and the one after them.
void check_target(std::string_view head) {
  if (head.starts_with("\r\n")) head.remove_prefix(2);
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::string_view target = line.substr(first + 1, line.rfind(' ') - first - 1);
  const auto bytes = std::make_unique<char[]>(target.size() + 1);
  std::memcpy(bytes.get(), target.data(), target.size());
  const char* const begin = bytes.get();
  const char* const end = begin + target.size() + 1;
  const auto decoded = decode_target_in_place(bytes.get(), target.size());
  const std::string raw_path(target.substr(0, target.find('?')));
  if (!decoded) {
    check(raw_path.find("%00") != std::string::npos, "target \"{}\" refused without an encoded NUL",
          printable(target));
    return;
  }
  for (const std::string_view text : {decoded->path, decoded->query, decoded->authority}) {
    const bool inside = text.empty() || (text.data() >= begin && text.data() + text.size() < end);
    check(inside && (text.data() == nullptr || text.data()[text.size()] == '\0'),
          "a decoded text of \"{}\" lies outside its bytes or has no NUL", printable(target));
  }
  check(decoded->path.find('\0') == std::string_view::npos, "a NUL in the path of \"{}\"", printable(target));
  const std::size_t question = target.find('?');
  const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  check(decoded->query == query, "query of \"{}\" is \"{}\"", printable(target), printable(decoded->query));
  const TargetForm form = target_form(target);
  if (form == TargetForm::kOrigin)
    check(decoded->path == decoded_path(raw_path), "path of \"{}\" decoded to \"{}\"", printable(target),
          printable(decoded->path));
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  using namespace qx9::fuzz;
  FuzzInput input(data, size);
  std::vector<std::size_t> pieces(input.byte() % 8);
  for (std::size_t& piece : pieces) piece = std::max<std::size_t>(input.byte(), 1);
  if (pieces.empty()) pieces.push_back(kMaxHeaderBytes * 2);
  const std::string_view bytes = input.rest();

  HeadCheck whole;
  const HeadVerdict at_once = whole.check(bytes);
  HeadCheck growing;
  HeadVerdict verdict;
  std::size_t received = 0;
  for (std::size_t i = 0; verdict.kind == HeadVerdict::Kind::kIncomplete && received < bytes.size(); ++i) {
    received = std::min(bytes.size(), received + pieces[i % pieces.size()]);
    verdict = growing.check(bytes.substr(0, received));
  }
  if (!same(verdict, at_once))
    fail(fmt::format("in pieces: {}; at once: {}", shown(verdict), shown(at_once)));
  if (verdict.kind != HeadVerdict::Kind::kComplete) return 0;
  check(verdict.head_bytes <= bytes.size(), "head of {} bytes in {}", verdict.head_bytes, bytes.size());
  const std::string_view head = bytes.substr(0, verdict.head_bytes);
  check_passed_head(head, verdict);
  check_target(head);
  return 0;
}
