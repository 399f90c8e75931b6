// The request record of one CGI call and the texts it points at, each in a segment
// of its own for the length of the call, so a function that reads past a text or
// keeps the record's address faults instead of reading stale memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cgi/CGI.h"

namespace qx9 {

// What the web server knows of a request, in the record's terms.
struct CgiRequestData {
  std::int16_t method = CGI_METHOD_GET;
  std::string path;       // with its leading slash, without the query: "/example1"
  std::string host;       // the Host header as sent
  std::string referer;
  std::string agent;
  std::string language;
  std::string arguments;  // raw query text of a GET, raw body of a POST
  std::uint32_t remote_ipv4 = 0;  // most significant byte: first dotted part
};

class RequestFrame {
 public:
  // Maps the request's own texts: the request must outlive the frame.
  explicit RequestFrame(const CgiRequestData& request);
  ~RequestFrame();
  RequestFrame(const RequestFrame&) = delete;
  RequestFrame& operator=(const RequestFrame&) = delete;

  rpCgiPtr address() const { return address_; }
  // The record itself, as the called function sees and leaves it.
  rpCgi& record() { return record_; }

 private:
  FarPtr<const char> map_text(const char* text, std::size_t length, const char* label);
  std::uint16_t map(void* base, std::size_t size, const char* label);
  void unmap_all();

  char empty_text_[1] = "";
  alignas(4) std::int32_t remote_ip_;
  rpCgi record_{};
  // Six request texts, the empty text, the address and the record.
  std::array<std::uint16_t, 9> selectors_{};
  std::size_t mapped_ = 0;
  rpCgiPtr address_;
};

}  // namespace qx9
