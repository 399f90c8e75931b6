/*
 * Builds a request and takes it through the gateway on the caller's thread; when the answer is
 * deferred, the caller blocks until another thread completes it.
 */
#include "bench/cgi_request.h"

#include <stdexcept>

namespace qx9::bench {

HttpRequest request_to(HttpMethod method, const char* path, const char* arguments) {
  HttpRequest request;
  request.method = method;
  request.path = path;
  request.query = method == HttpMethod::kPost ? "" : arguments;
  request.body = method == HttpMethod::kPost ? arguments : "";
  request.host = "127.0.0.1:8080";
  request.referer = "";
  request.user_agent = "qx9-bench";
  request.accept_language = "";
  request.client_ipv4 = 0x7F000001;
  return request;
}

char* FrontEndMemory::allocate(std::size_t size) {
  // Each call returns the block's start, so a second page overwrites the first.
  if (size > block_.size()) throw std::length_error("a page bigger than a segment");
  return block_.data();
}

bool LaterAnswer::complete(int status, StaticText, std::string) {
  {
    std::lock_guard lock(mutex_);
    // The first answer stands: a second leaves the status as it was and gets false.
    if (status_) return false;
    status_ = status;
  }
  given_.notify_all();
  return true;
}

bool LaterAnswer::wanted() const {
  std::lock_guard lock(mutex_);
  return !status_;
}

int LaterAnswer::status() {
  std::unique_lock lock(mutex_);
  // The predicate also covers an answer given before the wait began.
  given_.wait(lock, [this] { return status_.has_value(); });
  return *status_;
}

std::shared_ptr<DeferredAnswer> FrontEndMemory::defer() {
  // A fresh object per deferral, so an earlier request's status cannot end this wait.
  later_ = std::make_shared<LaterAnswer>();
  return later_;
}

int serve(const CgiGateway& gateway, const HttpRequest& request, FrontEndMemory& memory) {
  HttpResponse response(memory);
  if (!gateway.serve(request, response)) return -1;
  return response.is_deferred() ? memory.later()->status() : response.status;
}

}  // namespace qx9::bench
