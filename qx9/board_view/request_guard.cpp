/*
 * Decides whether an HTTP request may be answered. The constructor gathers the accepted host:port
 * names in lower case; check() holds the Host against that list, then the Origin against the Host,
 * then a POST's content type. The first test that fails decides the status.
 */
#include "qx9/board_view/request_guard.h"

#include <algorithm>
#include <cctype>

namespace qx9 {
namespace {

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  return lowered;
}

// "application/json", "application/json; charset=utf-8"; the type is not
// case-sensitive.
bool is_json(std::string_view content_type) {
  const std::string type = lower(content_type.substr(0, content_type.find(';')));
  // Blanks between the type and a ';' are dropped, those in front are not. An empty type gives
  // npos and is not JSON.
  const auto last = type.find_last_not_of(" \t");
  return last != std::string::npos && type.substr(0, last + 1) == "application/json";
}

}  // namespace

RequestGuard::RequestGuard(const std::string& bound_host, std::uint16_t port,
                           const std::vector<std::string>& also_named) {
  const std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> names;
  for (const std::string& host : {lower(bound_host), std::string("localhost"), std::string("127.0.0.1"),
                                 std::string("[::1]")})
    names.push_back(host + suffix);
  for (const std::string& name : also_named) names.push_back(lower(name));
  for (const std::string& name : names) {
    // Bound to localhost on port 8081, this keeps three names, not four. The bound address stays
    // first, where check() takes it for its message.
    if (std::ranges::find(hosts_, name) == hosts_.end()) hosts_.push_back(name);
  }
}

bool RequestGuard::is_loopback(const std::string& host) {
  return lower(host) == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

bool RequestGuard::names_this_view(std::string_view host) const {
  return std::ranges::find(hosts_, lower(host)) != hosts_.end();
}

std::optional<Refusal> RequestGuard::check(const HttpRequest& request) const {
  if (!names_this_view(request.host))
    return Refusal{421, "the board view answers only to " + hosts_.front() + " or localhost, not to Host \"" +
                            std::string(request.host) + "\""};
  if (!request.origin.empty() && lower(request.origin) != "http://" + lower(request.host))
    return Refusal{403, "the board view takes requests from its own page only, not from \"" +
                            std::string(request.origin) + "\""};
  if (request.method == HttpMethod::kPost && !is_json(request.content_type))
    return Refusal{403, "a POST to the board view must be Content-Type: application/json"};
  return std::nullopt;
}

}  // namespace qx9
