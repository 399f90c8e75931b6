/*
 * Sends raw request bytes to a loopback server and checks which framings are refused and which are
 * served. Tables pair each request with a label or with the path, query and host the handler
 * should see, and the fixture's seen() tells whether the handler was reached. Refused requests are
 * followed by a second one on the same connection, which must go unanswered. The last test adds up
 * the counts in the log to show that refusals are reported in groups.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/http/loopback_client.h"
#include "tests/http/server_fixture.h"

namespace qx9::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// Limit for reading to the end of a connection and for waiting on the log; a working server needs
// far less.
constexpr std::chrono::seconds kBound{10};

// The name labels a failure and the request holds the exact bytes to send. Requests containing a
// NUL are built with an explicit length, such as 36 for the one with a NUL in a header value,
// because a string made from a plain literal would end at the NUL.
struct FramingCase {
  std::string name;
  std::string request;
};

// Each one read two ways by two servers is a smuggled request; the one after it
// must never run.
const std::vector<FramingCase> kRefused = {
    {"folded header line", "GET /a HTTP/1.1\r\nHost: c\r\nX-Note: one\r\n two\r\n\r\n"},
    {"folded Content-Length", "POST /a HTTP/1.1\r\nHost: c\r\nContent-Length:\r\n 3\r\n\r\nabc"},
    {"blank before the colon", "POST /a HTTP/1.1\r\nHost: c\r\nContent-Length : 3\r\n\r\nabc"},
    {"tab before the colon", "POST /a HTTP/1.1\r\nHost: c\r\nTransfer-Encoding\t: chunked\r\n\r\n0\r\n\r\n"},
    {"NUL in the request line", std::string("GET /evk7_set?31\0x HTTP/1.1\r\nHost: c\r\n\r\n", 40)},
    {"control byte in the target", "GET /a\x01 HTTP/1.1\r\nHost: c\r\n\r\n"},
    {"DEL in the target", "GET /a\x7F HTTP/1.1\r\nHost: c\r\n\r\n"},
    {"tab in the request line", "GET\t/a HTTP/1.1\r\nHost: c\r\n\r\n"},
    {"control byte in a header name", "GET /a HTTP/1.1\r\nHost: c\r\nX\x01Y: z\r\n\r\n"},
    {"DEL in a header name", "GET /a HTTP/1.1\r\nHost: c\r\nX\x7FY: z\r\n\r\n"},
    {"NUL in a header value", std::string("GET /a HTTP/1.1\r\nHost: c\r\nX: a\0b\r\n\r\n", 36)},
    {"DEL in a header value", "GET /a HTTP/1.1\r\nHost: c\r\nX: a\x7F\r\n\r\n"},
    {"bare CR in a header value", "GET /a HTTP/1.1\r\nHost: c\r\nX: a\rb\r\n\r\n"},
    {"lines ended by LF alone", "GET /a HTTP/1.1\nHost: c\n\n"},
    {"two Host headers", "GET /a HTTP/1.1\r\nHost: c\r\nHost: d\r\n\r\n"},
    {"no Host in HTTP/1.1", "GET /a HTTP/1.1\r\n\r\n"},
    {"Transfer-Encoding gzip", "POST /a HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: gzip\r\n\r\nabc"},
    {"chunked not the last coding", "POST /a HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
    {"two Transfer-Encoding headers",
     "POST /a HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
    {"Content-Length beside Transfer-Encoding",
     "POST /a HTTP/1.1\r\nHost: c\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc"},
    {"Transfer-Encoding in HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
    {"two Content-Length headers", "POST /a HTTP/1.1\r\nHost: c\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"},
    {"Content-Length not a number", "POST /a HTTP/1.1\r\nHost: c\r\nContent-Length: +3\r\n\r\nabc"},
    {"header line without colon", "GET /a HTTP/1.1\r\nHost: c\r\nX-Note\r\n\r\n"},
    {"empty header name", "GET /a HTTP/1.1\r\nHost: c\r\n: x\r\n\r\n"},
    {"two blanks in the request line", "GET  /a HTTP/1.1\r\nHost: c\r\n\r\n"},
    {"unknown HTTP version", "GET /a HTTP/2.0\r\nHost: c\r\n\r\n"},
    {"request without version", "GET /a\r\n\r\n"},
    {"target neither path nor absolute", "GET a HTTP/1.1\r\nHost: c\r\n\r\n"},
    {"absolute target without host", "GET http:///a HTTP/1.1\r\nHost: c\r\n\r\n"},
};

TEST_F(HttpServerTest, RefusesEveryAmbiguousFramingWith400AndCloses) {
  const std::uint16_t port = start();
  for (const FramingCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, since the one before must have been closed by the refusal.
    LoopbackConnection connection(port);
    // If the server took the wrong end for the first request, this one would be found behind it
    // and answered.
    connection.send(c.request + "GET /smuggled HTTP/1.1\r\nHost: c\r\n\r\n");
    const RawResponse response = connection.read_response();
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "400 Bad Request\n");
    EXPECT_EQ(response.header("connection"), "close");
    // The refusal has been read already, so a second response would show up here as text.
    EXPECT_EQ(connection.read_to_end(kBound), "") << "nothing after the refusal";
  }
  // Checked once after all cases: neither a refused request nor any of its followers reached the
  // handler.
  EXPECT_THAT(seen(), IsEmpty());
}

// The path and host are what the handler should see, after blanks around the value are removed:
// "Host:   c  " gives "c".
struct AcceptedCase {
  std::string name;
  std::string request;
  std::string path;
  std::string host;
};

TEST_F(HttpServerTest, AcceptsWhatIsWellFramed) {
  const std::uint16_t port = start();
  const std::vector<AcceptedCase> cases = {
      {"tab inside a value", "GET /a HTTP/1.1\r\nHost: c\r\nUser-Agent: x\ty\r\n\r\n", "/a", "c"},
      {"bytes above 0x7F in a value", "GET /a HTTP/1.1\r\nHost: c\r\nReferer: caf\xC3\xA9\r\n\r\n", "/a", "c"},
      {"blanks around a value", "GET /a HTTP/1.1\r\nHost:   c  \r\n\r\n", "/a", "c"},
      {"one empty line before the request", "\r\nGET /a HTTP/1.1\r\nHost: c\r\n\r\n", "/a", "c"},
      {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n\r\n", "/a", ""},
      {"Transfer-Encoding in any case", "POST /a HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
       "/a", "c"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_once(port, c.request).status, 200);
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(seen().empty());
    EXPECT_EQ(seen().back().path, c.path);
    EXPECT_EQ(seen().back().host, c.host);
  }
  // One handled request for each case, so the empty line before a request, for example, is not
  // taken as a request of its own.
  EXPECT_THAT(seen(), SizeIs(cases.size()));
}

// The expected parts of a target in absolute form. The path is decoded, "/a%20b" to "/a b", while
// the query stays raw, as "a=%41" does. The host keeps its case and its port, and a target without
// a path gives "/".
struct AbsoluteCase {
  std::string target;
  std::string path;
  std::string query;
  std::string host;
};

TEST_F(HttpServerTest, TakesPathAndHostFromAnAbsoluteTarget) {
  const std::uint16_t port = start();
  const std::vector<AbsoluteCase> cases = {
      {"http://controller/example1", "/example1", "", "controller"},
      {"http://127.0.0.1:8080/example1?a=%41", "/example1", "a=%41", "127.0.0.1:8080"},
      {"HTTP://Controller/a%20b", "/a b", "", "Controller"},
      {"http://controller", "/", "", "controller"},
      {"http://controller?x=1", "/", "x=1", "controller"},
      {"https://controller/page", "/page", "", "controller"},
  };
  for (const AbsoluteCase& c : cases) {
    SCOPED_TRACE(c.target);
    // The target's host wins over the header's.
    EXPECT_EQ(send_once(port, "GET " + c.target + " HTTP/1.1\r\nHost: elsewhere\r\n\r\n").status, 200);
    const SeenRequest request = seen().back();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.host, c.host);
    EXPECT_TRUE(request.terminated);
  }
  // The same HTTP/1.1 request with a plain path is refused for want of a Host header; here the
  // target itself supplies the host.
  EXPECT_EQ(send_once(port, "GET http://controller/x HTTP/1.1\r\n\r\n").status, 200) << "no Host needed";
}

// Each kind of refusal is said with a count, at most once a second: a client
// does not decide how fast the log grows.
TEST_F(HttpServerTest, SaysRefusalsCountedNotOneByOne) {
  const std::uint16_t port = start();
  constexpr int kRefusals = 30;
  for (int i = 0; i < kRefusals; ++i) {
    EXPECT_EQ(send_once(port, "GET /a HTTP/1.1\r\nHost: c\r\nHost: d\r\n\r\n").status, 400);
  }
  // The text before the number; the count is read from directly behind it.
  const std::string kind = "malformed or ambiguous request head (400): ";
  int counted = 0;
  std::size_t lines = 0;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (counted < kRefusals && std::chrono::steady_clock::now() < deadline) {
    // Used only as a pause of up to 200 ms between tallies; the sum below decides when to stop.
    said_within(kind, std::chrono::milliseconds(200));
    // Each round reads the whole log again, so the totals start from zero or earlier lines would
    // be counted twice.
    counted = 0;
    lines = 0;
    for (const std::string& line : diagnostics()) {
      const std::size_t at = line.find(kind);
      if (at == std::string::npos) continue;
      ++lines;
      // stoi stops at the first character that is not a digit. Two lines with counts 1 and 29
      // would add up to 30 and end the loop.
      counted += std::stoi(line.substr(at + kind.size()));
    }
  }
  EXPECT_EQ(counted, kRefusals);
  // Leaves room for the 30 requests to spread over more than one reporting interval, while a line
  // for each request would give 30.
  EXPECT_LE(lines, 3u) << "said per request, not per second";
}

}  // namespace
}  // namespace qx9::testing
