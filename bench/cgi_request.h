// A request as the front end hands it to the gateway, and the memory it lends the
// answer: what a benchmark needs to serve a program's page without a socket.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qx9/gateway/cgi_gateway.h"

namespace qx9::bench {

// As a browser's request reaches the gateway from the front end: every text
// NUL-terminated where it lies, the missing ones empty.
HttpRequest request_to(HttpMethod method, const char* path, const char* arguments);

// An answer given later, as the front end takes one for a call queued for its
// program: serve() waits for it.
class LaterAnswer final : public DeferredAnswer {
 public:
  bool complete(int status, StaticText content_type, std::string body) override;
  bool wanted() const override;
  int status();  // once given

 private:
  mutable std::mutex mutex_;
  std::condition_variable given_;
  std::optional<int> status_;
};

// The memory the front end lends an answer, given back once it is sent: here one
// block, as big as a page can be, lent again for every request.
class FrontEndMemory final : public HttpResponse::Lender {
 public:
  char* allocate(std::size_t size) override;
  std::shared_ptr<EventStream> open_event_stream() override { return nullptr; }
  std::shared_ptr<DeferredAnswer> defer() override;
  std::shared_ptr<LaterAnswer> later() const { return later_; }

 private:
  std::array<char, kMaxSegmentBytes> block_;
  std::shared_ptr<LaterAnswer> later_;
};

// The answer's status, given at once or later, or -1 when no entry served the request.
int serve(const CgiGateway& gateway, const HttpRequest& request, FrontEndMemory& memory);

}  // namespace qx9::bench
