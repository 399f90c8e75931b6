/*
 * Boots pinswitch and pinstate together and checks over HTTP that a link of one changes the pins
 * the other shows. The console is read first, until the start lines of both are in, and its size
 * is compared again after the stop. The first request to each entry retries on 404; later ones go
 * straight through.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/launcher_process.h"

namespace qx9::testing {
namespace {

const std::string kStartLine = "\r\nStarting EVK7 CGI Example\r\n\r\n";

std::string status_page(const std::string& digits, const std::string& pin_lines) {
  return "<HTML><HEAD><TITLE>KORRIN CGI EVK7</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><BR><H1>KORRIN CGI "
         "EVK7</H1><FONT SIZE=+2><BR>IO=0x" +
         digits + "<BR>" + pin_lines +
         "<BR></FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights "
         "reserved.</EM></BODY></HTML>";
}

TEST(Evk7EndToEnd, LinksOfPinswitchChangeWhatPinstateShows) {
  LauncherProcess qx9(serving_boot({"pinswitch", "pinstate"}));
  // Three lines each, told apart by their prefix, in whatever order they came.
  const std::size_t both = 2 * kStartLine.size() + 3 * std::string("pinswitch | pinstate | ").size();
  const std::string started = qx9.console(both);
  EXPECT_EQ(console_lines_of(started, "pinswitch"), kStartLine);
  EXPECT_EQ(console_lines_of(started, "pinstate"), kStartLine);

  const HttpReply links = http_request_once_installed(qx9.url() + "evk7_set");
  EXPECT_EQ(links.status, 200);
  EXPECT_EQ(links.content_type, "text/html");
  EXPECT_NE(links.body.find("<A HREF=\"evk7_set?31\">Set</A>"), std::string::npos) << links.body;

  // The query is a pin digit and a level digit: 31 sets I3, which the status page shows as bit 3,
  // 0x0008.
  const HttpReply click = http_request(qx9.url() + "evk7_set?31");
  EXPECT_EQ(click.status, 204) << "the browser stays on the link page";
  EXPECT_EQ(click.body, "");
  const HttpReply set = http_request_once_installed(qx9.url() + "evk7");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, status_page("0008", "<BR>I0=0<BR>I1=0<BR>I2=0<BR>I3=1<BR>I4=0<BR>I5=0<BR>I6=0"));

  // 51 sets I5 and 30 clears I3, which leaves 0x0020. 9x is answered with 204 as well, but changes
  // nothing on the page.
  EXPECT_EQ(http_request(qx9.url() + "evk7_set?51").status, 204);
  EXPECT_EQ(http_request(qx9.url() + "evk7_set?30").status, 204);
  EXPECT_EQ(http_request(qx9.url() + "evk7_set?9x").status, 204);
  EXPECT_EQ(http_request(qx9.url() + "evk7?any=thing").body,
            status_page("0020", "<BR>I0=0<BR>I1=0<BR>I2=0<BR>I3=0<BR>I4=0<BR>I5=1<BR>I6=0"));

  qx9.interrupt();
  EXPECT_EQ(qx9.wait(), 0);
  EXPECT_EQ(qx9.console().size(), both) << "neither program says more when stopped";
}

}  // namespace
}  // namespace qx9::testing
