/*
 * Keeps an answer's body in memory from the lender when there is one, else in a buffer the answer
 * owns. copy_body takes its room from allocate_body, which points the body at those bytes, and
 * shrink_body only narrows that view. Streams and deferred answers come from the lender, so
 * without one both calls return null.
 */
#include <cstring>

#include "qx9/http/http_handler.h"

namespace qx9 {

HttpResponse::HttpResponse() = default;

HttpResponse::HttpResponse(int status_code, StaticText type, StaticText static_body)
    : status(status_code), content_type(type) {
  body = static_body;
}

HttpResponse::HttpResponse(Lender& lender) : lender_(&lender) {}

HttpResponse::HttpResponse(const HttpResponse& other) { *this = other; }

HttpResponse& HttpResponse::operator=(const HttpResponse& other) {
  if (this == &other) return *this;
  status = other.status;
  content_type = other.content_type;
  headers = other.headers;
  lender_ = other.lender_;
  event_stream_ = other.event_stream_;
  deferred_ = other.deferred_;
  // Only bytes in the other answer's own buffer are copied; static or lent ones are shared by
  // address. lender_ is already taken over here, as copy_body picks its memory by it.
  const bool body_is_owned = other.owned_ && other.body.data() == other.owned_.get();
  if (body_is_owned) {
    copy_body(other.body);
  } else {
    body.bytes_ = other.body.bytes_;
  }
  return *this;
}

HttpResponse::~HttpResponse() = default;

std::span<char> HttpResponse::allocate_body(std::size_t size) {
  char* bytes;
  if (lender_ != nullptr) {
    bytes = lender_->allocate(size);
  } else {
    // Reused when it fits, so a handler that writes twice does not grow it.
    if (!owned_ || owned_size_ < size) {
      // After 100 bytes, a call for 40 keeps the buffer and one for 200 replaces it, which ends
      // earlier spans.
      owned_ = std::make_unique<char[]>(size == 0 ? 1 : size);
      owned_size_ = size;
    }
    bytes = owned_.get();
  }
  body.bytes_ = std::string_view(bytes, size);
  return {bytes, size};
}

// substr stops at the end, so a size past the body leaves it whole.
void HttpResponse::shrink_body(std::size_t size) { body.bytes_ = body.bytes_.substr(0, size); }

void HttpResponse::copy_body(std::string_view bytes) {
  const std::span<char> room = allocate_body(bytes.size());
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
}

std::shared_ptr<EventStream> HttpResponse::open_event_stream() {
  if (lender_ == nullptr) return nullptr;
  std::shared_ptr<EventStream> stream = lender_->open_event_stream();
  if (stream) {
    event_stream_ = true;
    status = 200;
    content_type = "text/event-stream";
    body.bytes_ = {};
  }
  return stream;
}

std::shared_ptr<DeferredAnswer> HttpResponse::defer() {
  if (lender_ == nullptr) return nullptr;
  std::shared_ptr<DeferredAnswer> answer = lender_->defer();
  deferred_ = answer != nullptr;
  return answer;
}

}  // namespace qx9
