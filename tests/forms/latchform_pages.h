// The pages and console lines of latchform as a browser and the console see them.
#pragma once

#include <regex>
#include <string>

namespace qx9::testing::latchform_pages {

inline const std::string kHead =
    "<HTML><HEAD><TITLE>ZENTA KOLVANT write to digital output</TITLE></HEAD><BODY BGCOLOR=SILVER TEXT=BLACK>"
    "<CENTER><FONT SIZE=+3><B>KOLVANT ZENTA</B></FONT><P><FONT SIZE=+1><B>write to digital output</B></FONT>"
    "<BR><HR><BR></CENTER>";
inline const std::string kTail =
    "<HR><BR><FONT SIZE=-1><I>This page is send to you by the ZENTA!</I></FONT><BR><A HREF=\"OUTPUT.HTM\">Back "
    "to previous page</A><BR><A HREF=\"INDEX.HTM\">Back to homepage</A></BODY></HTML>";
inline const std::string kMemoryFailed = "<P>Webserver, memory allocation failed<P>";

inline std::string confirmation(int value, int io) {
  return "<CENTER><B>Send value " + std::to_string(value) + " to port " + std::to_string(io) +
         "</B><BR><BR></CENTER>";
}

inline const std::string kStartLine = "\r\nInstalling CGI \"io.cgi\" for IO test \r\n";
inline const std::string kCopyrightLine = "ZENTA web I/O board (c) 2026 its magazine publisher. All rights reserved.\n";
// __DATE__ and __TIME__: "May 18 2001 17:02:39", a one-digit day after a blank.
inline const char* const kBuildLinePattern =
    "Build : (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([ 12][1-9]|[123]0|31) [0-9]{4} "
    "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\n";
inline const std::string kBuildLineShown = "<build line>";

// The console with its build line, when it has one of the right form, shown as
// kBuildLineShown: the rest is compared byte for byte.
inline std::string with_build_line_shown(const std::string& console) {
  std::smatch build;
  if (!std::regex_search(console, build, std::regex(kBuildLinePattern))) return console;
  return build.prefix().str() + kBuildLineShown + build.suffix().str();
}

}  // namespace qx9::testing::latchform_pages
