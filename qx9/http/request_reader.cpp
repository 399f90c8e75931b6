/*
 * Gathers a request's parts from the callbacks of Beast's parser, mostly as views into the parsed
 * bytes. Those bytes must stay in place while the views are used, and the string behind joined_
 * must outlive the reader. A body framed by a length is noted as a start and a size, a chunked one
 * is appended to joined_, and body() picks between them.
 */
#include "qx9/http/request_reader.h"

#include "qx9/http/ascii.h"
#include "qx9/http/request_head.h"

namespace qx9 {
namespace {

namespace http = boost::beast::http;

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

RequestReader::RequestReader(std::string& chunked_body) : joined_(chunked_body) {
  joined_.clear();
  // The 4 covers the CR LF of the request line and that of the blank line, which the two limits
  // leave out: 12292 bytes in all.
  header_limit(static_cast<std::uint32_t>(kMaxRequestLineBytes + kMaxHeaderBytes + 4));
  body_limit(kMaxBodyBytes);
  // Lets one put() go on from the header into the body instead of stopping between them.
  eager(true);
}

void RequestReader::on_request_impl(http::verb, string_view method, string_view target, int version, error_code&) {
  method_ = view(method);
  target_ = view(target);
  version_ = version;
}

void RequestReader::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  std::string_view* field = nullptr;
  // Each field needs a bit of its own; a shared one would make the second field look like a
  // repeat.
  unsigned bit = 0;
  switch (name) {
    case http::field::host: field = &fields_.host, bit = 0; break;
    case http::field::referer: field = &fields_.referer, bit = 1; break;
    case http::field::user_agent: field = &fields_.user_agent, bit = 2; break;
    case http::field::accept_language: field = &fields_.accept_language, bit = 3; break;
    case http::field::origin: field = &fields_.origin, bit = 4; break;
    case http::field::content_type: field = &fields_.content_type, bit = 5; break;
    case http::field::accept_encoding: field = &fields_.accept_encoding, bit = 6; break;
    case http::field::if_none_match: field = &fields_.if_none_match, bit = 7; break;
    case http::field::expect:
      fields_.expects_continue = equal_ignoring_case(view(value), "100-continue");
      return;
    default: return;
  }
  // The first of each name counts.
  if ((found_ & (1u << bit)) != 0) return;
  found_ |= 1u << bit;
  *field = view(value);
}

std::size_t RequestReader::on_body_impl(string_view body, error_code&) {
  if (body_at_ == nullptr) body_at_ = body.data();
  // Later pieces only add to the size, so they must directly follow the first in memory: 10 bytes
  // and then 6 give 16 from body_at_.
  body_size_ += body.size();
  return body.size();
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  joined_.append(body.data(), body.size());
  return body.size();
}

std::string_view RequestReader::body() const {
  if (chunked_) return joined_;
  if (body_at_ == nullptr) return {};
  return {body_at_, body_size_};
}

}  // namespace qx9
