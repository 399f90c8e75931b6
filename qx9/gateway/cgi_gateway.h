// The web server's side of a CGI call: finds the installed entry for a request,
// lends the request to the program's memory, calls the function in its calling form
// on behalf of its program, and turns the record's answer into the response, the
// page copied once. A fault inside the function answers 500 and is said; the
// server goes on.
#pragma once

#include <functional>

#include "qx9/http/http_handler.h"
#include "qx9/os/cgi_records.h"
#include "qx9/os/controller.h"

namespace qx9 {

class CgiGateway {
 public:
  static constexpr const char* kHtml = "text/html";
  static constexpr const char* kWml = "text/vnd.wap.wml";

  explicit CgiGateway(Controller& controller) : controller_(controller) {}

  // The back door for tests: change the record before the call, see it after.
  struct Probe {
    std::function<void(rpCgi& record)> before_call;
    rpCgi* after_call = nullptr;
  };

  // False, and `response` untouched, when no installed entry serves the request's
  // path and method.
  bool serve(const HttpRequest& request, HttpResponse& response, const Probe* probe = nullptr) const;

 private:
  Controller& controller_;
};

}  // namespace qx9
