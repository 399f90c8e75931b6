// The head of every answer, written by our code into memory the connection keeps:
// status line, Date, Connection, the framing, Server, Content-Type and the
// handler's own headers, so an answer costs no allocation once the connection's
// buffer has grown to its size.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "qx9/http/http_handler.h"

namespace qx9 {

// The Date header's text, made once a second on each worker.
class HttpDate {
 public:
  std::string_view now();

 private:
  std::time_t second_ = -1;
  char text_[32] = {};
  std::size_t size_ = 0;
};

enum class BodyFramingOut : std::uint8_t {
  kLength,   // Content-Length
  kNone,     // 204, 304: neither length nor body
  kChunked,  // an event stream
  kToClose,  // an event stream to an HTTP/1.0 client: the close ends it
};

struct AnswerHead {
  int status = 200;
  std::string_view content_type;
  std::span<const HttpHeader> headers;
  BodyFramingOut framing = BodyFramingOut::kLength;
  std::size_t content_length = 0;
  bool keep_alive = true;
};

// Replaces `out` with the head, blank line included.
void write_head(std::string& out, const AnswerHead& head, std::string_view date);

// The answer the front end gives itself (400, 408, 413, 414, 431, 503): its
// status text as a plain body, and the connection closes.
void write_refusal(std::string& out, int status, std::string_view date);

// A chunk's size line, in `out` (at least 20 bytes): "1a2\r\n".
std::string_view chunk_size_line(std::size_t size, char* out);

}  // namespace qx9
