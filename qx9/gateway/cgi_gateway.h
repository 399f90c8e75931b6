// The web server's side of a CGI call: finds the installed entry for a request,
// lends the request to the program's memory, calls the function in its calling form
// on behalf of its program, and turns the record's answer into the response, the
// page copied once. A fault inside the function answers 500 and is said; the
// server goes on.
//
// The server never waits on a program: a native program that is free is called at
// once, on the server's thread; any other call is queued where the program's calls
// run and answered later, through the front end. Every call has a deadline: one
// that has not returned by then is said, with where it is, and until it returns
// its program's calls are answered 503.
#pragma once

#include <chrono>

#include "qx9/gateway/call_deadlines.h"
#include "qx9/http/http_handler.h"
#include "qx9/os/cgi_records.h"
#include "qx9/os/controller.h"

namespace qx9 {

class CgiGateway {
 public:
  static constexpr const char* kHtml = "text/html";
  static constexpr const char* kWml = "text/vnd.wap.wml";
  static constexpr std::chrono::milliseconds kDefaultDeadline{5000};

  explicit CgiGateway(Controller& controller, std::chrono::milliseconds deadline = kDefaultDeadline);
  CgiGateway(const CgiGateway&) = delete;
  CgiGateway& operator=(const CgiGateway&) = delete;

  // False, and `response` untouched, when no installed entry serves the request's
  // path and method. A call that cannot run at once needs a response that can be
  // answered later (HttpResponse::defer()); the front end's always can.
  bool serve(const HttpRequest& request, HttpResponse& response) const;

 private:
  class QueuedRequest;

  Controller& controller_;
  mutable CallDeadlines deadlines_;
};

}  // namespace qx9
