// The request record of one CGI call and the texts it points at, lent to the
// called program's memory for the length of the call: a native program reaches the
// request's own bytes through segments of their own, so a function that reads past
// a text, writes into one, or keeps the record's address faults instead of reading
// stale memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qx9/http/http_handler.h"
#include "qx9/machine/memory.h"
#include "qx9/os/cgi_records.h"

namespace qx9 {

class RequestFrame {
 public:
  // Lends the record and the request's texts: the request must outlive the frame.
  RequestFrame(Memory& memory, const HttpRequest& request);
  ~RequestFrame();
  RequestFrame(const RequestFrame&) = delete;
  RequestFrame& operator=(const RequestFrame&) = delete;

  FarAddress address() const { return address_; }
  // The record as the program's memory holds it now.
  rpCgi record() const { return memory_.read<rpCgi>(address_, "request record"); }

 private:
  Memory& memory_;
  std::int32_t remote_ip_;
  rpCgi record_{};
  // Six request texts, the empty text, the address and the record.
  std::array<FarAddress, 9> lent_{};
  FarAddress address_;
};

}  // namespace qx9
