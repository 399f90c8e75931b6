// The web server's side of a CGI call: finds the installed entry for a request,
// fills the request record, calls the function in its calling form on behalf of its
// program, and turns the record's answer into a response. A fault inside the
// function answers 500 and is said on stderr; the server goes on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "qx9/gateway/request_frame.h"
#include "qx9/os/controller.h"

namespace qx9 {

struct CgiAnswer {
  int status;
  std::string content_type;
  std::string body;
  bool operator==(const CgiAnswer&) const = default;
};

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

  // Nothing when no installed entry serves the request's path and method.
  std::optional<CgiAnswer> serve(const CgiRequestData& request, const Probe* probe = nullptr) const;

 private:
  Controller& controller_;
};

}  // namespace qx9
