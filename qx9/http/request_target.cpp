/*
 * Classifies a request target and splits it, within its own buffer, into path, query and
 * authority. decode_target_in_place() fixes the query first, then moves the authority, then
 * decodes the path. That order matters because the writes land on bytes of the same target: each
 * part is located before anything overwrites it.
 */
#include "qx9/http/request_target.h"

#include <cstring>

#include "qx9/http/ascii.h"

namespace qx9 {
namespace {

// A view of a literal, so an absent part still points at a NUL, where a default view would hold a
// null pointer.
constexpr std::string_view kEmpty = "";

std::size_t scheme_length(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && equal_ignoring_case(target.substr(0, scheme.size()), scheme)) {
      return scheme.size();
    }
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes [from, to) into `out` (out <= from); a malformed escape stays as it is.
// Returns where the decoded text ends, or nullptr for an encoded NUL.
char* percent_decode(const char* from, const char* to, char* out) {
  while (from != to) {
    if (*from == '%' && to - from >= 3) {
      const int high = hex_value(from[1]), low = hex_value(from[2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, an 'A'. The result is not scanned again, so "%2541" ends as
        // "%41".
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return nullptr;
        *out++ = decoded;
        from += 3;
        continue;
      }
    }
    *out++ = *from++;
  }
  return out;
}

}  // namespace

TargetForm target_form(std::string_view target) {
  if (target.starts_with('/')) return TargetForm::kOrigin;
  if (target == "*") return TargetForm::kAsterisk;
  const std::size_t scheme = scheme_length(target);
  if (scheme == 0) return TargetForm::kInvalid;
  const std::string_view authority = target.substr(scheme, target.find_first_of("/?", scheme) - scheme);
  return authority.empty() ? TargetForm::kInvalid : TargetForm::kAbsolute;
}

std::optional<DecodedTarget> decode_target_in_place(char* target, std::size_t size) {
  const std::string_view text(target, size);
  DecodedTarget decoded;
  const std::size_t query_at = text.find('?');
  const std::size_t path_end = query_at == std::string_view::npos ? size : query_at;
  if (query_at == std::string_view::npos) {
    decoded.query = kEmpty;
  } else {
    // Uses the byte past the target. The query itself stays where it is, since the path is written
    // before it.
    target[size] = '\0';
    decoded.query = std::string_view(target + query_at + 1, size - query_at - 1);
  }

  std::size_t path_from = 0;
  char* out = target;
  const std::size_t scheme = scheme_length(text);
  if (scheme != 0 && target_form(text) == TargetForm::kAbsolute) {
    // The authority moves to the front to make room for its NUL; the path follows
    // it, decoded, and is never longer than where it came from.
    const std::size_t authority_end = std::min(text.find('/', scheme), path_end);
    const std::size_t authority_size = authority_end - scheme;
    std::memmove(target, target + scheme, authority_size);
    target[authority_size] = '\0';
    decoded.authority = std::string_view(target, authority_size);
    path_from = authority_end;
    out = target + authority_size + 1;
  } else {
    decoded.authority = kEmpty;
  }
  char* const path = out;
  if (path_from == path_end && scheme != 0) {
    *out++ = '/';
  } else {
    out = percent_decode(target + path_from, target + path_end, out);
    // The buffer may already be partly rewritten here, so it no longer holds the raw target.
    if (out == nullptr) return std::nullopt;
  }
  *out = '\0';
  decoded.path = std::string_view(path, static_cast<std::size_t>(out - path));
  return decoded;
}

}  // namespace qx9
