// The fields and the body of a request whose head the check (request_head.h)
// passed, read by Beast's parser over the connection's own bytes: the values it
// hands over lie where they arrived, so nothing is copied but a chunked body,
// which is joined in the connection's memory.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace qx9 {

// The header fields a handler gets, where they lie in the head; the first of each
// name counts, and an absent one is empty with no place.
struct ReadFields {
  std::string_view host, referer, user_agent, accept_language, origin, content_type, accept_encoding, if_none_match;
  bool expects_continue = false;
};

class RequestReader final : public boost::beast::http::basic_parser<true> {
 public:
  // A chunked body is joined into `chunked_body`, which is cleared first.
  explicit RequestReader(std::string& chunked_body);

  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }
  bool http10() const { return version_ == 10; }
  const ReadFields& fields() const { return fields_; }
  // The whole body, once done: in place when framed by a length, else joined.
  std::string_view body() const;
  bool chunked_body() const { return chunked_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override { chunked_ = true; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  std::string& joined_;
  std::string_view method_, target_;
  int version_ = 11;
  ReadFields fields_;
  unsigned found_ = 0;  // a bit for each of the fields
  const char* body_at_ = nullptr;
  std::size_t body_size_ = 0;
  bool chunked_ = false;
};

}  // namespace qx9
