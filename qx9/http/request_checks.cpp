/*
 * Decides from a parsed request head whether to refuse the request. One walk over the headers
 * fills a tally, then the checks run in a fixed order: request line, header size, framing,
 * declared length, path. The first that fails picks the status, and an empty optional means that
 * the head passed.
 */
#include "qx9/http/request_checks.h"

#include <charconv>
#include <cstddef>
#include <string>

#include "qx9/http/ascii.h"
#include "qx9/http/http_server.h"

namespace qx9 {
namespace {

// The two views hold the last value seen. They are read only when the matching count is 1, so that
// value is also the sole one.
struct HeaderTally {
  std::size_t bytes = 0;
  int content_lengths = 0;
  int transfer_encodings = 0;
  std::string_view content_length;
  std::string_view transfer_encoding;
};

MHD_Result tally_header(void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
                        std::size_t value_size) {
  auto& tally = *static_cast<HeaderTally*>(cls);
  const std::string_view name(key, key_size);
  // Counts the colon and blank after the name and the CR LF after the value: "Host: a" adds 4 + 2
  // + 1 + 2 = 9.
  tally.bytes += key_size + 2 + value_size + 2;
  if (equal_ignoring_case(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    ++tally.content_lengths;
    tally.content_length = std::string_view(value, value_size);
  } else if (equal_ignoring_case(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    ++tally.transfer_encodings;
    tally.transfer_encoding = std::string_view(value, value_size);
  }
  // MHD_NO would end the walk early and leave the tally short.
  return MHD_YES;
}

// Looks before the '?' only, so "%00" in a query passes. "%2500" passes too, since its escape is
// "25".
bool has_encoded_nul(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
    if (path.substr(at + 1, 2) == "00") return true;
  }
  return false;
}

}  // namespace

HttpResponse refusal(int status, std::string_view reason) {
  return {status, "text/plain", std::to_string(status) + " " + std::string(reason) + "\n"};
}

std::optional<HttpResponse> check_request_head(MHD_Connection* connection, std::string_view method,
                                               std::string_view target, std::string_view version) {
  if (method.size() + 1 + target.size() + 1 + version.size() > kMaxRequestLineBytes) {
    return refusal(MHD_HTTP_URI_TOO_LONG, "URI Too Long");
  }
  HeaderTally tally;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, tally_header, &tally);
  if (tally.bytes > kMaxHeaderBytes) {
    return refusal(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "Request Header Fields Too Large");
  }
  if (tally.content_lengths > 1 || tally.transfer_encodings > 1 ||
      (tally.content_lengths == 1 && tally.transfer_encodings == 1) ||
      (tally.transfer_encodings == 1 && !equal_ignoring_case(tally.transfer_encoding, "chunked"))) {
    return refusal(MHD_HTTP_BAD_REQUEST, "Bad Request: body length is ambiguous");
  }
  if (tally.content_lengths == 1) {
    const std::string_view text = tally.content_length;
    std::size_t length = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // On overflow from_chars leaves length at 0, which the limit alone would let through, so the
    // error is tested as well.
    const bool too_large = error == std::errc::result_out_of_range || length > kMaxBodyBytes;
    // Parsing must reach the end of the text: "12x" stops at the x and is a 400, not a length of
    // 12.
    if (text.empty() || stop != text.data() + text.size() || (error != std::errc() && !too_large)) {
      return refusal(MHD_HTTP_BAD_REQUEST, "Bad Request: bad Content-Length");
    }
    if (too_large) return refusal(MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large");
  }
  if (has_encoded_nul(target)) {
    return refusal(MHD_HTTP_BAD_REQUEST, "Bad Request: NUL in path");
  }
  return std::nullopt;
}

}  // namespace qx9
