/*
 * Runs reqecho on a simulated controller and compares its console output and HTML pages with
 * literal expected text. One test lets a whole run go by; the other registers a clock callback
 * before starting the program and sends one request per table row from it. A probe alters the
 * request record before the CGI function sees it and hands the record back afterwards, so both
 * page and record can be checked. An expected page is the fixed head, the row's lines and the
 * fixed tail.
 */
#include <gtest/gtest.h>

#include <string>

#include "cgi/CGI.h"
#include "tests/support/simulated_controller.h"

int reqecho_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

const std::string kHead =
    "<HTML><HEAD><TITLE>KORRIN CGI example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
    "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example1</H1><HR size=0></CENTER><FONT "
    "FACE=\"Courier\" SIZE=+2><BR>Browser request: <BR></FONT><FONT FACE=\"Courier\" SIZE=+1>";
const std::string kTail =
    "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights reserved.</EM></BODY></HTML>";
// The version text comes from the compiler that builds this test, so the comparison needs the
// program to be built by the same version.
const std::string kStartLines = "\r\nStarting CGI example1\r\nBuilt with GNU g++ " __VERSION__ "\r\n";

struct PageCase {
  const char* name;
  std::int16_t method;  // as the record carries it
  testing::Request request;
  std::string lines;  // between head and tail
};

testing::Request request(std::string host, std::string arguments, std::uint32_t ip) {
  testing::Request data;
  data.path = "/example1";
  data.host = std::move(host);
  data.query = std::move(arguments);
  data.client_ipv4 = ip;
  return data;
}

// Sized around a line of 79 characters. The host label with its leading break takes 19 and the
// closing break 4, which leaves 56 for the host; the arguments label takes 16, which leaves 59.
// With three host characters more, just the first character of the closing break still fits.
const std::string k56(56, 'h'), k59(59, 'a'), k60(60, 'a');

class ReqechoTest : public testing::SimulatedController {};

TEST_F(ReqechoTest, ConsoleOfAWholeRun) {
  EXPECT_EQ(run_to_end("reqecho", reqecho_main), (testing::WholeRun{0, 120, kStartLines + "\r\nExit program\r\n", {}}));
}

TEST_F(ReqechoTest, PagesListTheRequest) {
  const PageCase cases[] = {
      {"GET with arguments", CGI_METHOD_GET, request("127.0.0.1:8080", "a=1", 0xC0A80001),
       "<BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   127.0.0.1:8080<BR>"
       "<BR>Remote IP  :   192.168.0.1<BR><BR>Arguments:  a=1<BR>"},
      {"no arguments, address 0.0.0.0", CGI_METHOD_GET, request("qx9", "", 0),
       "<BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   qx9<BR>"
       "<BR>Remote IP  :   0.0.0.0<BR><BR>No arguments<BR>"},
      {"method 3 shows as 03", CGI_METHOD_POST, request("", "x=%41+y", 0x0A000102),
       "<BR>Method     : 03<BR><BR>Url        :   /example1<BR><BR>Host       :   <BR>"
       "<BR>Remote IP  :   10.0.1.2<BR><BR>Arguments:  x=%41+y<BR>"},
      {"longest texts that fit", CGI_METHOD_GET, request(k56, k59, 0xFFFFFFFF),
       "<BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   " + k56 +
           "<BR><BR>Remote IP  :   255.255.255.255<BR><BR>Arguments:  " + k59 + "<BR>"},
      {"longer texts are cut to the line buffer", CGI_METHOD_GET, request(k56 + "xyz", k60 + k60, 1),
       "<BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   " + k56 +
           "xyz<<BR>Remote IP  :   0.0.0.1<BR><BR>Arguments:  " + k60 + "aaa"},
  };
  // The callback captures the table by reference, so the join below has to finish before the table
  // goes out of scope.
  clock().at("reqecho", 1, [&](ProgramTask&) {
    for (const PageCase& c : cases) {
      SCOPED_TRACE(c.name);
      rpCgi record{};
      // The entry serves GET only: method 3 reaches the page through the record.
      const testing::Probe probe{[&](rpCgi& sent) {
                                      sent.fHttpRequest = c.method;
                                      sent.fDataType = CGI_DATA_WML;
                                    },
                                    &record};
      const testing::Answer answer = serve(c.request, &probe);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.content_type, "text/html") << "the data type is set back to HTML";
      EXPECT_EQ(visible(answer.body), visible(kHead + c.lines + kTail));
      EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, static_cast<std::int32_t>(answer.body.size()));
      EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_PAGE);
    }
  });
  EXPECT_EQ(start("reqecho", reqecho_main).join(), 0);
}

}  // namespace
}  // namespace qx9
