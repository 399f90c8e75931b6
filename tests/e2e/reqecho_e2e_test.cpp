/*
 * Checks reqecho's console and page in three lives: run to its end, interrupted while it serves,
 * and ended under boot while the file server goes on. The last test gives the launcher bad command
 * lines and needs no server.
 */
#include <gtest/gtest.h>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

// __VERSION__ is that of the compiler building this test, so the program has to be built with the
// same one for the lines to match.
const std::string kStartLines = "\r\nStarting CGI example1\r\nBuilt with GNU g++ " __VERSION__ "\r\n";

// The host is a parameter because the port differs from run to run. The Url line is the path
// alone; a query appears only in the arguments line.
std::string reqecho_page(const std::string& host, const std::string& arguments_line) {
  return "<HTML><HEAD><TITLE>KORRIN CGI example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
         "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example1</H1><HR size=0></CENTER><FONT "
         "FACE=\"Courier\" SIZE=+2><BR>Browser request: <BR></FONT><FONT FACE=\"Courier\" SIZE=+1>"
         "<BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   " +
         host + "<BR><BR>Remote IP  :   127.0.0.1<BR>" + arguments_line +
         "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
         "reserved.</EM></BODY></HTML>";
}

TEST(ReqechoEndToEnd, RunWithoutDelayPrintsItsConsoleAndEnds) {
  LauncherProcess qx9(serving_run("reqecho", "0"));
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_EQ(qx9.console(), kStartLines + "\r\nExit program\r\n");
}

TEST(ReqechoEndToEnd, ServesItsPageAndTheWebRootWhileRunning) {
  LauncherProcess qx9(serving_run("reqecho"));
  const HttpReply page = http_request_once_installed(qx9.url() + "example1?x=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, reqecho_page(qx9.host(), "<BR>Arguments:  x=1<BR>"));
  const HttpReply home = http_request(qx9.url() + "INDEX.HTM");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, file_bytes(QX9_SOURCE_DIR "/drive/web/INDEX.HTM"));
  EXPECT_EQ(http_request(qx9.url()).body, home.body) << "the main page for /";
  // The entry has answered once already, so a plain request is enough.
  EXPECT_EQ(http_request(qx9.url() + "example1").body, reqecho_page(qx9.host(), "<BR>No arguments<BR>"));
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 130) << "stopped from outside";
  // An interrupted program does not get to print "Exit program".
  EXPECT_EQ(qx9.console(), kStartLines);
}

TEST(ReqechoEndToEnd, BootKeepsServingFilesAfterTheProgramEnded) {
  // The short tick brings the program to its end soon. With a single program booted, its console
  // lines carry no name prefix.
  LauncherProcess qx9(serving_boot({"reqecho"}, "50us"));
  EXPECT_EQ(qx9.console("Exit program\r\n"), kStartLines + "\r\nExit program\r\n");
  // This 404 is the expected answer; the retrying helper would repeat the request until its time
  // was up.
  EXPECT_EQ(http_request(qx9.url() + "example1?a=1").status, 404);
  EXPECT_EQ(http_request(qx9.url() + "index.htm").status, 200);
  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 0);
}

TEST(LauncherEndToEnd, BadCommandLinesSayOneLineAndExitTwo) {
  // In turn: an unknown program, a bad tick, an address without a port, an unknown command and no
  // command at all.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"run", "nosuch"}, {"run", "--tick", "5x", "reqecho"}, {"boot", "--listen", "nocolon"}, {"fly"}, {}}) {
    std::string shown;
    for (const std::string& word : arguments) shown += word + " ";
    SCOPED_TRACE(shown);
    LauncherProcess qx9(arguments, false);
    EXPECT_EQ(qx9.wait(), 2);
    const std::string said = qx9.diagnostics();
    // The first newline has to be the last character, which allows one line only. Empty output
    // would pass this comparison too, so the prefix check below is needed to rule it out.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_TRUE(said.starts_with("qx9: ")) << said;
  }
}

}  // namespace
}  // namespace qx9::testing
