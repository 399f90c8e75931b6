/*
 * Runs the two echo programs under the launcher and compares their console output and their pages
 * with the full expected text. One test lets them run to their end without delay. The others keep
 * a program serving, request its page over HTTP and then interrupt the launcher, which gives a
 * different exit value.
 */
#include <gtest/gtest.h>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

// The caller passes the arguments part with its tags, because the two forms differ: "Arguments:"
// has no closing <BR>, "No arguments" has one.
std::string tinyecho_page(const std::string& host, const std::string& arguments_line) {
  return "<HTML><HEAD><TITLE>KORRIN CGI g++ example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG "
         "SRC=\"halden.gif\" ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI g++ example1</H1><HR "
         "size=0></CENTER><FONT FACE=\"Courier\" SIZE=+2><P>Browser request: <BR>"
         "<P><BR>Url:   /cgimini<BR>Method:   1<BR>Host: " +
         host + arguments_line +
         "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
         "reserved.</EM></BODY></HTML>";
}

std::string deckview_deck(const std::string& host) {
  return "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAP//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\"><wml><head><meta name=\"keywords\" content=\"wap, chip, "
         "korrin, qx9, web\" /><meta name=\"description\" content=\"Korrin - WAP\" /><meta name=\"author\" "
         "content=\"ZR\" /></head><card id=\"WAP\" title=\"QX9 - WapSite\"><p align=\"center\">This is the Korrin "
         "WAP Example<br/><br/>Meth: 01<br/>Url : /wapcgi<br/>Host: " +
         host + "<br/></p></card></wml>";
}

TEST(EchoEndToEnd, RunsWithoutDelayPrintTheirConsoleAndEndWithZero) {
  // __VERSION__ is that of the compiler building this test, so the expected line holds only if
  // tinyecho was built with the same g++.
  const struct {
    const char* program;
    std::string console;
  } runs[] = {
      {"tinyecho", "Starting CGI example1    (GNU g++ " __VERSION__ ")\r\nExit program\r\n"},
      {"deckview", "\r\nStarting WAP - CGI Example\r\n\r\nExit program\r\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.program);
    LauncherProcess qx9(serving_run(run.program, "0"));
    EXPECT_EQ(qx9.wait(), 0);
    EXPECT_EQ(qx9.console(), run.console);
  }
}

TEST(EchoEndToEnd, TinyechoServesItsPage) {
  LauncherProcess qx9(serving_run("tinyecho"));
  // The page's Url line shows /cgimini alone; the query turns up only in the arguments.
  const HttpReply page = http_request_once_installed(qx9.url() + "cgimini?x=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, tinyecho_page(qx9.host(), "<BR>Arguments: x=1"));
  // A plain request is enough now, as the answer above shows that the function is installed.
  EXPECT_EQ(http_request(qx9.url() + "cgimini").body, tinyecho_page(qx9.host(), "<BR>No arguments<BR>"));
  qx9.interrupt();
  // 130 is 128 plus SIGINT's number 2, where a program that ends by itself gives 0.
  EXPECT_EQ(qx9.wait(), 130) << "stopped from outside";
}

TEST(EchoEndToEnd, DeckviewServesItsDeckAsWml) {
  LauncherProcess qx9(serving_run("deckview"));
  const HttpReply deck = http_request_once_installed(qx9.url() + "wapcgi");
  EXPECT_EQ(deck.status, 200);
  // The WML type has to reach the client, not the text/html that tinyecho's page carries.
  EXPECT_EQ(deck.content_type, "text/vnd.wap.wml");
  EXPECT_EQ(deck.body, deckview_deck(qx9.host()));
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 130) << "stopped from outside";
}

}  // namespace
}  // namespace qx9::testing
