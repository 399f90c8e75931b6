/*
 * Builds the head of an HTTP answer as text appended to a string the caller owns. write_head
 * empties that string before it appends, so a body can be added only after it returns, which is
 * what write_refusal does. The Date text comes in as a view, normally of the buffer an HttpDate
 * rewrites when the second changes. chunk_size_line stands apart and writes into raw memory.
 */
#include "qx9/http/response_head.h"

#include <charconv>
#include <cstdio>

#include "qx9/http/http_status.h"

namespace qx9 {
namespace {

void append_number(std::string& out, std::size_t value) {
  // A 64-bit value has at most 20 decimal digits, so the conversion cannot run out of room and its
  // error code is not looked at.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

std::string_view HttpDate::now() {
  const std::time_t seconds = std::time(nullptr);
  // second_ starts at -1, so the first call formats the text. The view returned points into text_:
  // it ends with this object, and a call in a later second changes what it shows.
  if (seconds != second_) {
    second_ = seconds;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // Not strftime: the names are English whatever the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int written = std::snprintf(text_, sizeof text_, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                                      utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                                      utc.tm_sec);
    size_ = written > 0 ? static_cast<std::size_t>(written) : 0;
  }
  return {text_, size_};
}

void write_head(std::string& out, const AnswerHead& head, std::string_view date) {
  out.clear();
  out.append("HTTP/1.1 ");
  append_number(out, static_cast<std::size_t>(head.status));
  out.push_back(' ');
  out.append(reason_phrase(head.status));
  out.append("\r\n");
  append_header(out, "Date", date);
  append_header(out, "Connection", head.keep_alive ? "keep-alive" : "close");
  switch (head.framing) {
    case BodyFramingOut::kLength:
      out.append("Content-Length: ");
      append_number(out, head.content_length);
      out.append("\r\n");
      break;
    case BodyFramingOut::kChunked:
      append_header(out, "Transfer-Encoding", "chunked");
      break;
    case BodyFramingOut::kNone:
    case BodyFramingOut::kToClose:
      break;
  }
  append_header(out, "Server", "qx9");
  if (!head.content_type.empty()) append_header(out, "Content-Type", head.content_type);
  // HTTP requires Allow on a 405, and setting it here covers the handler's answers and refusals
  // alike.
  if (head.status == 405) append_header(out, "Allow", "GET, HEAD, POST");
  for (const HttpHeader& header : head.headers) append_header(out, header.name, header.value);
  out.append("\r\n");
}

void write_refusal(std::string& out, int status, std::string_view date) {
  const std::string_view body = status_text(status);
  AnswerHead head;
  head.status = status;
  head.content_type = "text/plain";
  // framing keeps its default, kLength, so this must equal the bytes appended after the head.
  head.content_length = body.size();
  head.keep_alive = false;
  write_head(out, head, date);
  out.append(body);
}

std::string_view chunk_size_line(std::size_t size, char* out) {
  // Sixteen hex digits hold any 64-bit size, and CR LF makes 18 bytes at most. 418 becomes "1a2"
  // and a view of 5 bytes; 0 becomes "0", which in chunked coding announces the end of the body.
  const std::to_chars_result end = std::to_chars(out, out + 16, size, 16);
  end.ptr[0] = '\r';
  end.ptr[1] = '\n';
  return {out, static_cast<std::size_t>(end.ptr + 2 - out)};
}

}  // namespace qx9
