// Who may ask the board view anything: its own page, opened under a name of its
// own address. Another site the browser has open may send it requests too, so:
//   Host    must name the address it is bound to, or localhost, 127.0.0.1 or
//           [::1], with its port, or be one of the names it is told it is
//           reached by (else 421): a rebound DNS name reads nothing
//   Origin  when present, must be the view's own (else 403)
//   POST    must say Content-Type: application/json (else 403), which a page of
//           another site can only send after a preflight, and the front end
//           refuses every OPTIONS (405)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qx9/http/http_handler.h"

namespace qx9 {

struct Refusal {
  int status;
  std::string reason;  // one line, for the answer's body
  bool operator==(const Refusal&) const = default;
};

class RequestGuard {
 public:
  // `also_named`: the names it is reached by besides those of its address, each
  // as a Host header gives it ("localhost:9081" for a port published there).
  RequestGuard(const std::string& bound_host, std::uint16_t port, const std::vector<std::string>& also_named = {});

  // Nothing when the request may be answered.
  std::optional<Refusal> check(const HttpRequest& request) const;

  // Whether an address reaches only this machine.
  static bool is_loopback(const std::string& host);

 private:
  bool names_this_view(std::string_view host) const;

  std::vector<std::string> hosts_;  // "127.0.0.1:8081", in lower case
};

}  // namespace qx9
