/*
 * Checks which requests the board view's guard lets through, and the status and reason it gives
 * for the rest. Two tests feed check() from tables whose rows pair a request's headers with the
 * expected refusal, or nullopt where it passes; the second adds names given to the constructor.
 * The rows also fix an order: a wrong Host gives 421 even when Origin and Content-Type are in
 * order. The last test covers is_loopback() alone.
 */
#include "qx9/board_view/request_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace qx9 {

// Stands outside the unnamed namespace because GoogleTest finds a PrintTo by argument-dependent
// lookup, in the namespace of the printed type.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.status << " " << refusal.reason; }

namespace {

struct GuardCase {
  HttpMethod method;
  const char* host;
  const char* origin;
  const char* content_type;
  std::optional<Refusal> refusal;
};

// Start of the 421 reason; each row appends the Host as sent and the closing quote. It fits only a
// guard built with this address and port.
constexpr const char* kWrongHost = "the board view answers only to 192.168.1.5:8081 or localhost, not to Host \"";

TEST(RequestGuardTest, AnswersOnlyItsOwnPageUnderItsOwnNames) {
  const RequestGuard guard("192.168.1.5", 8081);
  const GuardCase cases[] = {
      {HttpMethod::kGet, "192.168.1.5:8081", "", "", std::nullopt},
      {HttpMethod::kGet, "127.0.0.1:8081", "", "", std::nullopt},
      {HttpMethod::kGet, "LocalHost:8081", "", "", std::nullopt},
      {HttpMethod::kGet, "[::1]:8081", "", "", std::nullopt},
      {HttpMethod::kHead, "localhost:8081", "http://localhost:8081", "", std::nullopt},
      {HttpMethod::kPost, "127.0.0.1:8081", "http://127.0.0.1:8081", "application/json", std::nullopt},
      {HttpMethod::kPost, "127.0.0.1:8081", "", "Application/JSON ; charset=utf-8", std::nullopt},
      {HttpMethod::kGet, "evil.example:8081", "", "", Refusal{421, std::string(kWrongHost) + "evil.example:8081\""}},
      {HttpMethod::kGet, "127.0.0.1", "", "", Refusal{421, std::string(kWrongHost) + "127.0.0.1\""}},
      {HttpMethod::kGet, "127.0.0.1:8080", "", "", Refusal{421, std::string(kWrongHost) + "127.0.0.1:8080\""}},
      {HttpMethod::kGet, "127.0.0.2:8081", "", "", Refusal{421, std::string(kWrongHost) + "127.0.0.2:8081\""}},
      {HttpMethod::kGet, "", "", "", Refusal{421, std::string(kWrongHost) + "\""}},
      {HttpMethod::kPost, "evil.example:8081", "http://evil.example:8081", "application/json",
       Refusal{421, std::string(kWrongHost) + "evil.example:8081\""}},
      {HttpMethod::kGet, "127.0.0.1:8081", "http://127.0.0.1:9000", "",
       Refusal{403, "the board view takes requests from its own page only, not from \"http://127.0.0.1:9000\""}},
      {HttpMethod::kPost, "127.0.0.1:8081", "http://localhost:8081", "application/json",
       Refusal{403, "the board view takes requests from its own page only, not from \"http://localhost:8081\""}},
      {HttpMethod::kPost, "127.0.0.1:8081", "null", "application/json",
       Refusal{403, "the board view takes requests from its own page only, not from \"null\""}},
      {HttpMethod::kPost, "127.0.0.1:8081", "https://127.0.0.1:8081", "application/json",
       Refusal{403, "the board view takes requests from its own page only, not from \"https://127.0.0.1:8081\""}},
      {HttpMethod::kPost, "127.0.0.1:8081", "", "text/plain",
       Refusal{403, "a POST to the board view must be Content-Type: application/json"}},
      {HttpMethod::kPost, "127.0.0.1:8081", "http://127.0.0.1:8081", "application/x-www-form-urlencoded",
       Refusal{403, "a POST to the board view must be Content-Type: application/json"}},
      {HttpMethod::kPost, "127.0.0.1:8081", "", "",
       Refusal{403, "a POST to the board view must be Content-Type: application/json"}},
      {HttpMethod::kPost, "127.0.0.1:8081", "", "application/jsonp",
       Refusal{403, "a POST to the board view must be Content-Type: application/json"}},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(std::string("Host ") + c.host + ", Origin " + c.origin + ", Content-Type " + c.content_type);
    HttpRequest request;
    request.method = c.method;
    request.path = "/evk7/pins";
    request.host = c.host;
    request.origin = c.origin;
    request.content_type = c.content_type;
    EXPECT_EQ(guard.check(request), c.refusal);
  }
}

TEST(RequestGuardTest, AnswersTheNamesItIsToldItIsReachedByAndNoOthers) {
  // An added name counts as given, port included, letter case aside: boards.example.test passes
  // bare but is refused with :8081. The last row pairs two accepted names and still gets 403,
  // because Origin has to match the Host of the same request.
  const RequestGuard guard("0.0.0.0", 8081, {"localhost:9081", "Boards.Example.Test"});
  // The reason lists the bound address and localhost, not the added names.
  const std::string wrong = "the board view answers only to 0.0.0.0:8081 or localhost, not to Host \"";
  const struct {
    const char* host;
    const char* origin;
    std::optional<Refusal> refusal;
  } cases[] = {
      {"localhost:9081", "", std::nullopt},
      {"LOCALHOST:9081", "http://localhost:9081", std::nullopt},
      {"boards.example.test", "http://boards.example.test", std::nullopt},
      {"127.0.0.1:8081", "", std::nullopt},
      {"127.0.0.1:9081", "", Refusal{421, wrong + "127.0.0.1:9081\""}},
      {"boards.example.test:8081", "", Refusal{421, wrong + "boards.example.test:8081\""}},
      {"example.test", "", Refusal{421, wrong + "example.test\""}},
      {"localhost:9081", "http://boards.example.test",
       Refusal{403, "the board view takes requests from its own page only, not from \"http://boards.example.test\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Host ") + c.host + ", Origin " + c.origin);
    HttpRequest request;
    request.method = HttpMethod::kGet;
    request.path = "/state";
    request.host = c.host;
    request.origin = c.origin;
    EXPECT_EQ(guard.check(request), c.refusal);
  }
}

TEST(RequestGuardTest, KnowsWhichAddressesReachOnlyThisMachine) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "::1"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(RequestGuard::is_loopback(host));
  }
  for (const char* host : {"0.0.0.0", "192.168.1.5", "10.0.0.1", "128.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(RequestGuard::is_loopback(host));
  }
}

}  // namespace
}  // namespace qx9
