// The pages and console lines of formpair as a browser and the console see them.
#pragma once

#include <string>

namespace qx9::testing::formpair_pages {

inline const std::string kHead =
    "<HTML><HEAD><TITLE>Korrin Form Page</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "
    "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>Korrin Form Page</H1><HR size=0></CENTER>";
inline const std::string kFooter =
    "<HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights reserved.</EM></BODY></HTML>";
// Joined from kHead and kFooter during start-up, so both must stay defined above it. It ends in
// kFooter alone, without the link back that kTail adds.
inline const std::string kSubmitPage =
    kHead +
    "<P><FORM ACTION=/processform_2 METHOD=POST>Enter something in the boxes <BR><BR><INPUT TYPE=TEXT "
    "NAME=\"Testtext1\" SIZE=15 MAXSIZE=15><BR><BR><INPUT TYPE=TEXT NAME=\"Testtext2\" SIZE=15 "
    "MAXSIZE=15><BR><BR>and <INPUT TYPE=SUBMIT NAME=\"Button\" VALUE=\"Submit\"></FORM>" +
    kFooter;
// Closes the pages of processform_2, the one for a failed allocation included.
inline const std::string kTail = "<P><P><A HREF=\"submitexample_2\">Back to submit page</A></P>" + kFooter;
inline const std::string kMemoryFailed = "<P>Webserver, memory allocation failed<P>";
inline const std::string kStartLine = "\r\nInstalling CGI second submit example\r\n";

// Both texts go in as they are, without escaping or decoding, so the caller passes what the page
// should show: for a posted value of a+b%26c that is a b&c.
inline std::string item1(const std::string& name, const std::string& value) {
  return "<P><P>Formularname 1: " + name + "<P><P>Entered value1: " + value;
}
inline std::string item2(const std::string& name, const std::string& value) {
  return "<P><P>Formularname 2: " + name + "<P><P>Entered value2: " + value;
}

}  // namespace qx9::testing::formpair_pages
