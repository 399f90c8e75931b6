/*
 * Exercises the HTTP server over real loopback connections, from the request line to shutdown.
 * Most tests start a server through the fixture, send raw bytes, and compare the response with
 * what the handler recorded in seen() or what the log says. Tests that need another handler assign
 * answer_, and those that need other limits change the options before start(). Many send a second
 * request on the same connection, because bytes left over from the first would spoil its answer.
 */
#include "qx9/http/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/http/loopback_client.h"
#include "tests/http/server_fixture.h"

namespace qx9::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Generous limit for seeing a connection closed. The deadlines that must not be the cause are set
// to 60 seconds, so they cannot explain a close within this time.
constexpr std::chrono::seconds kCloseBound{15};

// The headers argument replaces the default Host line instead of adding to it, and each line in it
// must bring its own CR LF. The empty line that ends the head is added here.
std::string get(const std::string& target, const std::string& headers = "Host: controller\r\n") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// Two requests one after the other on one connection; the second shows that the
// first left the connection usable and nothing behind on it.
struct TwoResponses {
  RawResponse first;
  RawResponse second;
};
// The second request is sent only after the first response has been read, so the two are never
// pipelined. Set first_to_head when the first request is a HEAD, or the reader would wait for a
// body announced by content-length that does not come.
TwoResponses one_then_another(std::uint16_t port, const std::string& first, const std::string& second,
                              bool first_to_head = false) {
  LoopbackConnection connection(port);
  connection.send(first);
  TwoResponses responses{connection.read_response(first_to_head), {}};
  connection.send(second);
  responses.second = connection.read_response();
  return responses;
}

TEST_F(HttpServerTest, ReportsTheBoundPortAndItsUrl) {
  const std::uint16_t port = start();
  EXPECT_NE(port, 0);
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port) + "/");
}

TEST_F(HttpServerTest, ServesTwoRequestsOnOneConnection) {
  const auto [first, second] = one_then_another(start(), get("/one"), get("/two"));

  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "served /one");
  EXPECT_NE(first.header("connection"), "close");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "served /two");
  ASSERT_THAT(seen(), SizeIs(2));
}

TEST_F(HttpServerTest, HeadReachesTheHandlerAndIsAnsweredWithoutBody) {
  // A body sent after all would be read as the start of the second response.
  const auto [head, after] =
      one_then_another(start(), "HEAD /page HTTP/1.1\r\nHost: controller\r\n\r\n", get("/after"),
                       /*first_to_head=*/true);

  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/plain");
  // The length is that of the body a GET would have received, 12 bytes for "served /page",
  // although none of it is sent.
  EXPECT_EQ(head.header("content-length"), std::to_string(std::string("served /page").size()));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "served /after");
  ASSERT_THAT(seen(), SizeIs(2));
  EXPECT_EQ(seen()[0].method, HttpMethod::kHead);
  EXPECT_EQ(seen()[1].method, HttpMethod::kGet);
}

TEST_F(HttpServerTest, OtherMethodsAre405WithoutReachingTheHandler) {
  const std::uint16_t port = start();
  // The lower-case "get" is refused too, since method names are case-sensitive. The bodies of PUT
  // and PATCH have to be consumed, or "abc" would be taken as the start of the next request.
  for (const std::string request : {
           "PUT /page HTTP/1.1\r\nHost: c\r\nContent-Length: 3\r\n\r\nabc",
           "DELETE /page HTTP/1.1\r\nHost: c\r\n\r\n",
           "OPTIONS * HTTP/1.1\r\nHost: c\r\n\r\n",
           "PATCH /page HTTP/1.1\r\nHost: c\r\nContent-Length: 1\r\n\r\nx",
           "get /page HTTP/1.1\r\nHost: c\r\n\r\n",
       }) {
    SCOPED_TRACE(request);
    const auto [refused, next] = one_then_another(port, request, get("/next"));

    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.header("allow"), "GET, HEAD, POST");
    EXPECT_EQ(next.status, 200) << "the connection survives a refused method";
  }
  // The refused requests all use other targets, so any of them reaching the handler would show
  // here.
  for (const SeenRequest& request : seen()) EXPECT_EQ(request.path, "/next");
}

// The target is split at its first raw question mark before the path is decoded. "/x%3Fy?z"
// therefore gives path "/x?y" and query "z", and later question marks stay in the query. A plus
// sign is left as it is in both parts, and dot segments are passed on unresolved, whether encoded
// or not.
struct TargetCase {
  std::string target;
  std::string path;
  std::string query;
};

TEST_F(HttpServerTest, PassesThePathDecodedAndTheQueryRaw) {
  const std::uint16_t port = start();
  const std::vector<TargetCase> cases = {
      {"/x?a=%41+b", "/x", "a=%41+b"},
      {"/example1", "/example1", ""},
      {"/x?", "/x", ""},
      {"/x?a=1?b=2&c", "/x", "a=1?b=2&c"},
      {"/a%20b?q=%20", "/a b", "q=%20"},
      {"/a+b", "/a+b", ""},
      {"/caf%C3%A9", "/caf\xC3\xA9", ""},
      {"/x%3Fy?z", "/x?y", "z"},
      {"/../../etc/passwd", "/../../etc/passwd", ""},
      {"/%2e%2e/%2E%2E/etc/passwd", "/../../etc/passwd", ""},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.target);
    // Stops on a refusal, because back() would otherwise return the request of the case before.
    ASSERT_EQ(send_once(port, get(c.target)).status, 200);
    const SeenRequest request = seen().back();
    EXPECT_TRUE(request.terminated);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST_F(HttpServerTest, RefusesAnEncodedNulInThePath) {
  const std::uint16_t port = start();
  EXPECT_EQ(send_once(port, get("/index.htm%00.gif")).status, 400);
  EXPECT_EQ(send_once(port, get("/ok?text=%00")).status, 200)
      << "a NUL in the query is the program's business";
  // Only the second request is recorded, so the encoded NUL in the path was refused before the
  // handler.
  ASSERT_THAT(seen(), SizeIs(1));
  EXPECT_EQ(seen()[0].query, "text=%00");
}

TEST_F(HttpServerTest, PassesHeadersAndTheClientAddress) {
  const std::uint16_t port = start();
  send_once(port, get("/example1",
                      "Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080/INDEX.HTM\r\n"
                      "User-Agent: Lynx/2.8\r\nAccept-Language: de-CH, en;q=0.5\r\n"
                      "Origin: http://127.0.0.1:8080\r\nContent-Type: application/json\r\n"
                      "Accept-Encoding: gzip, br\r\nIf-None-Match: \"abc\"\r\n"));
  // HTTP/1.0 needs no Host, so this request can arrive with no headers at all and shows what the
  // handler gets for absent ones.
  send_once(port, "GET /bare HTTP/1.0\r\n\r\n");

  const std::vector<SeenRequest> requests = seen();
  ASSERT_THAT(requests, SizeIs(2));
  const SeenRequest& full = requests[0];
  EXPECT_TRUE(full.terminated);
  EXPECT_EQ(full.method, HttpMethod::kGet);
  EXPECT_EQ(full.host, "127.0.0.1:8080");
  EXPECT_EQ(full.referer, "http://127.0.0.1:8080/INDEX.HTM");
  EXPECT_EQ(full.user_agent, "Lynx/2.8");
  EXPECT_EQ(full.accept_language, "de-CH, en;q=0.5");
  EXPECT_EQ(full.origin, "http://127.0.0.1:8080");
  EXPECT_EQ(full.content_type, "application/json");
  EXPECT_EQ(full.accept_encoding, "gzip, br");
  EXPECT_EQ(full.if_none_match, "\"abc\"");
  EXPECT_EQ(full.client_ipv4, 0x7F000001u);
  const SeenRequest& bare = requests[1];
  EXPECT_TRUE(bare.terminated);
  // An absent header reaches the handler as empty text, so it cannot be told from one sent without
  // a value.
  EXPECT_EQ(bare.host, "");
  EXPECT_EQ(bare.referer, "");
  EXPECT_EQ(bare.user_agent, "");
  EXPECT_EQ(bare.accept_language, "");
  EXPECT_EQ(bare.origin, "");
  EXPECT_EQ(bare.content_type, "");
}

TEST_F(HttpServerTest, SendsTheHandlersOwnHeaders) {
  // Static, so the headers outlive the handler call that refers to them.
  static constexpr HttpHeader kHeaders[] = {{"x-frame-options", "DENY"}, {"etag", "\"v1\""}};
  answer_ = [](const HttpRequest&, HttpResponse& response) {
    response.content_type = "text/plain";
    response.body = "framed";
    response.headers = kHeaders;
  };
  const auto [first, copied] = one_then_another(start(), get("/one"), get("/two"));

  for (const auto& answer : {first, copied}) {
    EXPECT_EQ(answer.body, "framed");
    EXPECT_EQ(answer.header("x-frame-options"), "DENY");
    EXPECT_EQ(answer.header("etag"), "\"v1\"");
  }
}

TEST_F(HttpServerTest, PassesThePostedBodyRawAndNoBodyOfAGet) {
  const std::uint16_t port = start();
  const std::string form = "Value=12&Format=Hex&IO=%31+x";
  send_once(port,
            "POST /io.cgi HTTP/1.1\r\nHost: c\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form);
  // A GET may carry a body; the handler is to see it as empty, while the request itself is still
  // served.
  send_once(port, "GET /x HTTP/1.1\r\nHost: c\r\nContent-Length: 3\r\n\r\nabc");

  ASSERT_THAT(seen(), SizeIs(2));
  EXPECT_EQ(seen()[0].method, HttpMethod::kPost);
  // The form arrives as it was sent: "%31" is not decoded to "1" and the plus sign is not turned
  // into a blank.
  EXPECT_EQ(seen()[0].body, form);
  EXPECT_TRUE(seen()[0].terminated);
  EXPECT_EQ(seen()[0].query, "");
  EXPECT_EQ(seen()[1].body, "");
}

// Encodes a body in chunks of at most 1000 bytes with their sizes in hexadecimal. A body of 2500
// bytes gives chunks of size 3e8, 3e8 and 1f4, then the end chunk; an empty body gives the end
// chunk alone.
std::string chunked(const std::string& body) {
  std::string encoded;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    encoded += size + piece + "\r\n";
  }
  return encoded + "0\r\n\r\n";
}

TEST_F(HttpServerTest, BoundsTheBodyDeclaredOrChunked) {
  const std::uint16_t port = start();
  struct Case {
    std::size_t bytes;
    bool chunked;
    int status;
  };
  // The limit itself is still accepted and one byte more is not. The chunked body at the limit is
  // longer on the wire because of its size lines, so its 200 shows that only the data counts.
  for (const Case c : {Case{kMaxBodyBytes, false, 200}, Case{kMaxBodyBytes + 1, false, 413},
                       Case{kMaxBodyBytes, true, 200}, Case{kMaxBodyBytes + 1, true, 413}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.chunked ? " chunked" : " declared"));
    const std::string body(c.bytes, 'v');
    const std::string framing = c.chunked ? "Transfer-Encoding: chunked\r\n"
                                          : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // seen() grows over all cases, so each one is judged by the difference.
    const std::size_t before = seen().size();
    const RawResponse response = send_once(
        port, "POST /form HTTP/1.1\r\nHost: c\r\n" + framing + "\r\n" + (c.chunked ? chunked(body) : body));
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      ASSERT_EQ(seen().size(), before + 1);
      EXPECT_EQ(seen().back().body.size(), c.bytes);
    } else {
      // A body over the limit must not reach the handler, not even shortened.
      EXPECT_EQ(seen().size(), before);
    }
  }
}

TEST_F(HttpServerTest, CutsOffAChunkedBodyThatNeverEnds) {
  HttpServerOptions options = any_port();
  options.head_deadline = std::chrono::seconds(60);  // not what ends it
  // Both time limits lie far beyond kCloseBound, so a cut within that bound must come from the
  // amount of data.
  options.body_grace = std::chrono::seconds(60);
  const std::uint16_t port = start(options);
  LoopbackConnection connection(port);
  connection.send("POST /form HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Chunk sizes are hexadecimal: 4000 announces 0x4000, or 16384, bytes. The loop sends at most
  // 136 such chunks, a little over 2 MiB of data.
  const std::string piece = "4000\r\n" + std::string(0x4000, 'v') + "\r\n";
  bool cut_off = false;
  // Well past what is drained for a 413; a send fails once the server has closed.
  for (int i = 0; i < 2 * 64 + 8 && !cut_off; ++i) {
    // The server may close while the client is still writing, so a failing send is an expected
    // outcome here and ends the loop.
    try {
      connection.send(piece);
    } catch (const std::exception&) {
      cut_off = true;
    }
  }
  // Either sign will do: a send that failed, or a close noticed only after the last chunk was
  // written.
  EXPECT_TRUE(cut_off || connection.closed_within(kCloseBound));
  EXPECT_THAT(seen(), IsEmpty());
}

// A request line of exactly `bytes` bytes without its CR LF.
std::string target_for_line_of(std::size_t bytes) {
  // The fixed parts with both blanks take 13 bytes and the leading slash one more. For a line of
  // 100 bytes that leaves 86 letters. Fewer than 14 bytes would make the unsigned subtraction wrap
  // around.
  const std::size_t frame = std::string("GET  HTTP/1.1").size();
  return "/" + std::string(bytes - frame - 1, 'a');
}

// Headers of exactly `bytes` bytes, each counted as "Name: value" CR LF.
std::string headers_of(std::size_t bytes) {
  const std::string host = "Host: c\r\n";
  const std::size_t frame = host.size() + std::string("X-Fill: \r\n").size();
  return host + "X-Fill: " + std::string(bytes - frame, 'h') + "\r\n";
}

TEST_F(HttpServerTest, BoundsTheRequestLineAndTheHeaders) {
  const std::uint16_t port = start();
  struct Case {
    std::string name;
    std::size_t line_bytes;
    std::size_t header_bytes;
    int status;
  };
  // At most one part is over its limit in each case, so the status tells which limit was hit: 414
  // for the line, 431 for the headers. The first case fills both at once and still passes, so the
  // two are not added together.
  const std::vector<Case> cases = {
      {"both at their limits", kMaxRequestLineBytes, kMaxHeaderBytes, 200},
      {"line one over", kMaxRequestLineBytes + 1, 100, 414},
      {"headers one over", 100, kMaxHeaderBytes + 1, 431},
      // Far over: the library's own memory bound refuses these first.
      {"line far over", 256 * 1024, 100, 414},
      {"headers far over", 100, 256 * 1024, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = seen().size();
    LoopbackConnection connection(port);
    connection.send("GET " + target_for_line_of(c.line_bytes) + " HTTP/1.1\r\n" + headers_of(c.header_bytes) +
                    "\r\n");
    EXPECT_EQ(connection.read_response().status, c.status);
    // Only an accepted request may add an entry; a refused head must stop before the handler.
    EXPECT_EQ(seen().size(), before + (c.status == 200 ? 1 : 0));
  }
}

TEST_F(HttpServerTest, RefusesABodyOfDoubtfulLengthBeforeReadingIt) {
  const std::uint16_t port = start();
  // Two equal lengths are refused just like two different ones, header names are compared without
  // regard to case, and the order of Content-Length and Transfer-Encoding makes no difference.
  for (const std::string framing : {
           "Content-Length: 3\r\nContent-Length: 5\r\n",
           "Content-Length: 3\r\nContent-Length: 3\r\n",
           "content-length: 3\r\nCONTENT-LENGTH: 5\r\n",
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
           "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
           "Transfer-Encoding: gzip\r\n",
           "Content-Length: 3x\r\n",
           "Content-Length: -3\r\n",
       }) {
    SCOPED_TRACE(framing);
    LoopbackConnection connection(port);
    // Whatever length the server took, a second request follows the body.
    connection.send("POST /form HTTP/1.1\r\nHost: c\r\n" + framing + "\r\nabc" + get("/smuggled"));
    EXPECT_EQ(connection.read_response().status, 400);
    // After a doubtful length the server cannot know where the next request starts, so it has to
    // give up the connection.
    EXPECT_TRUE(connection.closed_within(kCloseBound));
  }
  EXPECT_THAT(seen(), IsEmpty());
}

TEST_F(HttpServerTest, ClosesTheConnectionOfASlowClient) {
  HttpServerOptions options = any_port();
  // Short limits so that the test ends soon; kCloseBound leaves ample room above them.
  options.head_deadline = std::chrono::seconds(1);
  options.body_grace = std::chrono::milliseconds(200);
  const std::uint16_t port = start(options);
  // The first request never finishes its headers. The second has a complete head but sends only 5
  // of the 10 bytes it announced, so the wait for a body is covered as well.
  for (const std::string half : {
           "GET /slow HTTP/1.1\r\nHost: c\r\n",
           "POST /slow HTTP/1.1\r\nHost: c\r\nContent-Length: 10\r\n\r\nabcde",
       }) {
    SCOPED_TRACE(half);
    LoopbackConnection connection(port);
    connection.send(half);
    EXPECT_TRUE(connection.closed_within(kCloseBound));
  }
  EXPECT_THAT(seen(), IsEmpty());
}

// Makes the handler fail in several ways and checks that the client gets a plain 500, that the
// same connection then serves the next request, and that the log gains one line naming the request
// and the cause. A line end inside an exception's text is logged as a dot, so "two\nlines" becomes
// "two.lines" and cannot start a new log line. A status of 42 counts as a failure even though
// nothing is thrown.
TEST_F(HttpServerTest, AnswersAFailingHandlerWith500AndGoesOn) {
  struct Case {
    std::string name;
    std::function<void(HttpResponse&)> fail;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"standard exception", [](HttpResponse&) { throw std::runtime_error("fault at 0012:0340"); },
       "fault at 0012:0340"},
      {"other exception", [](HttpResponse&) { throw 42; }, "unknown exception"},
      {"exception text with a line end", [](HttpResponse&) { throw std::runtime_error("two\nlines"); },
       "two.lines"},
      {"exception after a body was written",
       [](HttpResponse& response) {
         response.copy_body("half a page");
         throw std::runtime_error("late fault");
       },
       "late fault"},
      {"status out of range",
       [](HttpResponse& response) {
         response.status = 42;
         response.content_type = "text/html";
         response.body = "x";
       },
       "status 42"},
  };
  const std::uint16_t port = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced while the server runs, but between requests: the previous case has read both of its
    // responses by now.
    answer_ = [&c](const HttpRequest& request, HttpResponse& response) {
      if (request.path == "/fail") {
        c.fail(response);
      } else {
        response.content_type = "text/plain";
        response.body = "fine";
      }
    };
    // Taken before the requests, so the check below can demand exactly one new line for the
    // failure and none for the request that follows.
    const std::size_t said_before = diagnostics().size();
    const auto [failed, next] = one_then_another(port, get("/fail?x=1"), get("/next"));

    EXPECT_EQ(failed.status, 500);
    // The fixed text also replaces a body the handler had already written, so "half a page" never
    // reaches the client.
    EXPECT_EQ(failed.body, "500 Internal Server Error\n");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "fine");
    const std::vector<std::string> said = diagnostics();
    ASSERT_EQ(said.size(), said_before + 1);
    EXPECT_THAT(said.back(), HasSubstr("GET /fail?x=1"));
    EXPECT_THAT(said.back(), HasSubstr(c.said));
  }
}

TEST_F(HttpServerTest, SendsTheHandlersStatusTypeAndBody) {
  const std::uint16_t port = start();
  struct Case {
    int status;
    StaticText content_type;
    // Has to outlive the response when it is passed as static text, because that keeps a view and
    // no copy.
    std::string_view body;  // static: the table's literals
    bool static_body;
  };
  const std::vector<Case> cases = {
      {200, "text/html", "<HTML><BODY>page</BODY></HTML>", false},
      {200, "text/vnd.wap.wml", "<wml></wml>", true},
      {404, "text/plain", "no such page", false},
      {200, "", std::string_view("GIF\0\x01\xff", 6), false},
      {200, "text/html", "", false},
      {204, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.content_type));
    answer_ = [&c](const HttpRequest&, HttpResponse& response) {
      response.status = c.status;
      response.content_type = c.content_type;
      if (c.static_body) {
        // A plain string_view cannot be assigned to the body, so of() states explicitly that the
        // text is static.
        response.body = StaticText::of(c.body);
      } else {
        response.copy_body(c.body);
      }
    };
    const auto [response, again] = one_then_another(port, get("/page"), get("/again"));

    EXPECT_EQ(response.status, c.status);
    // The "GIF" body contains a NUL and has an explicit length of 6; comparing all of it shows
    // that bodies are not cut at a NUL.
    EXPECT_EQ(response.body, c.body);
    // An empty content type means that the header is left out, not sent without a value.
    EXPECT_EQ(response.has_header("content-type"), !c.content_type.empty());
    EXPECT_EQ(response.header("content-type"), c.content_type);
    EXPECT_EQ(again.body, c.body) << "nothing left over on the connection";
  }
}

// Fills both places with half-sent heads and shows that a third client gets no answer until one of
// them leaves. The remaining half-sent request can still be finished afterwards, so waiting
// clients do not cost an admitted one its place.
TEST_F(HttpServerTest, HoldsConnectionsOverItsLimitUntilOneCloses) {
  HttpServerOptions options = any_port();
  options.threads = 1;
  options.max_connections = 2;
  // At the default value, a half-sent head timing out might free a place, and the test would pass
  // for the wrong reason.
  options.pressured_head_deadline = std::chrono::seconds(60);  // not what frees a place
  const std::uint16_t port = start(options);
  // Both in the middle of a head: busy, not idle.
  auto first = std::make_unique<LoopbackConnection>(port);
  LoopbackConnection second(port);
  // The head stays open without its empty line, so neither request can be answered and neither
  // connection becomes idle.
  first->send("GET /first HTTP/1.1\r\n");
  second.send("GET /second HTTP/1.1\r\n");
  // A request answered on each would show the two are in.
  LoopbackConnection third(port);
  third.send(get("/third"));
  // The kernel holds it in the listen queue. A broken limit answers within a
  // millisecond, so the wait only bounds how long that takes to show.
  EXPECT_FALSE(third.readable_within(std::chrono::milliseconds(500)));
  EXPECT_THAT(seen(), IsEmpty());
  // Destroying the client closes its connection, which frees the one place the third is waiting
  // for.
  first.reset();
  EXPECT_EQ(third.read_response().status, 200);
  // Completes the head begun before the limit was reached.
  second.send("Host: c\r\n\r\n");
  EXPECT_EQ(second.read_response().status, 200);
}

// Two connections that have been served and now sit idle take up the whole capacity. Unlike
// half-sent requests, they are given up so that a new client can get in.
TEST_F(HttpServerTest, ClosesIdleConnectionsFirstNearItsLimit) {
  HttpServerOptions options = any_port();
  options.threads = 1;
  options.max_connections = 2;
  // Keeps the ordinary idle limit out of play, so only the lack of room can explain the closes.
  options.idle_deadline = std::chrono::seconds(60);  // not what closes them
  const std::uint16_t port = start(options);
  LoopbackConnection first(port);
  LoopbackConnection second(port);
  first.send(get("/first"));
  second.send(get("/second"));
  // Both responses are read before the third client connects; until then a connection could still
  // be busy and would not count as idle.
  ASSERT_EQ(first.read_response().status, 200);
  ASSERT_EQ(second.read_response().status, 200);

  // Both idle at full capacity: closed, so the third is let in.
  LoopbackConnection third(port);
  third.send(get("/third"));
  EXPECT_EQ(third.read_response().status, 200);
  EXPECT_TRUE(first.closed_within(kCloseBound));
  EXPECT_TRUE(second.closed_within(kCloseBound));
  // The log names the reason, which a close seen from the client's side cannot show.
  EXPECT_TRUE(said_within("idle connection closed near capacity", kCloseBound));
}

TEST_F(HttpServerTest, StopsWithAConnectionOpen) {
  LoopbackConnection connection(start());
  // The head is left unfinished, so the server is still waiting for the rest when it is destroyed.
  connection.send("GET /half HTTP/1.1\r\n");
  // Destroys the server without calling stop() first; the destructor alone has to end the open
  // connection.
  server_.reset();
  EXPECT_TRUE(connection.closed_within(kCloseBound));
}

TEST_F(HttpServerTest, RefusesToStartOnABadAddress) {
  for (const std::string host : {"not-an-address", "256.0.0.1", "127.0.0.1 ", ""}) {
    SCOPED_TRACE(host);
    HttpServerOptions options = any_port();
    options.host = host;
    try {
      start(options);
      // Reached only when start() returns normally; the failure is recorded without an exception,
      // so the handler below does not catch it.
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(host + ":0"));
    }
  }
}

TEST_F(HttpServerTest, RefusesToStartOnAPortInUse) {
  // The fixture's server keeps running and holds the port while the second one is tried.
  const std::uint16_t port = start();
  HttpServerOptions options = any_port();
  options.port = port;
  try {
    // Discards what the second server says. It is declared first, so it is destroyed last and is
    // there for as long as that server exists.
    Diagnostics quiet([](std::string_view) {});
    HttpServer second(options, [](const HttpRequest&, HttpResponse&) {}, quiet);
    ADD_FAILURE() << "started twice on one port";
  } catch (const std::runtime_error& error) {
    // The port in the message is the one actually in use, not 0.
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1:" + std::to_string(port)));
  }
}

}  // namespace
}  // namespace qx9::testing
