// deckview: answers a WAP browser's GET of "wapcgi" with a one-card WML deck that
// shows the method, the URL and the host of its request.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cgi/CGI.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

namespace {

const char* WmlPageHead =
    "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAP//DTD WML 1.1//EN\" \""
    "http://www.wapforum.org/DTD/wml_1.1.xml"
    "\"><wml><head><meta name=\"keywords\" content=\"wap, chip, korrin, qx9, web\" /><meta name=\"description\" "
    "content=\"Korrin - WAP\" /><meta name=\"author\" content=\"ZR\" /></head><card id=\"WAP\" title=\"QX9 - "
    "WapSite\"><p align=\"center\">This is the Korrin WAP Example<br/><br/>";
const char* WmlPageTail = "</p></card></wml>";

const char MethodFormat[] = "Meth: %02d<br/>";
const char UrlFormat[] = "Url : %s<br/>";
const char HostFormat[] = "Host: %s<br/>";

FarPtr<const char> HtmlPageName = MK_FP("wapcgi");
CGI_Entry example;
FarPtr<CGI_Entry> cgiptr = MK_FP(example);
std::uint32_t MainLoopCounter;
char PageBuffer[1024];

// A line holds 79 characters. A longer text is cut rather than the line, so the
// closing "<br/>" stays whole and the deck stays well-formed: both text lines have
// 11 characters of markup, so a URL or host keeps at most 68 characters.
constexpr std::size_t TextRoom = 80 - (sizeof "Url : <br/>" - 1);

void FormatTextLine(char (&Line)[80], const char* Format, const char* Text) {
  char Cut[TextRoom];
  std::snprintf(Cut, sizeof Cut, "%s", Text);
  std::snprintf(Line, sizeof Line, Format, Cut);
}

void WapCgi_Func(rpCgiPtr CgiRequest) {
  char Line[80];

  std::strcpy(PageBuffer, WmlPageHead);
  std::snprintf(Line, sizeof Line, MethodFormat, CgiRequest->fHttpRequest);
  std::strcat(PageBuffer, Line);
  FormatTextLine(Line, UrlFormat, CgiRequest->fPathPtr.c_str());
  std::strcat(PageBuffer, Line);
  FormatTextLine(Line, HostFormat, CgiRequest->fHostPtr.c_str());
  std::strcat(PageBuffer, Line);
  std::strcat(PageBuffer, WmlPageTail);

  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fDataType = CGI_DATA_WML;
  CgiRequest->fResponseBufferPtr = MK_FP(PageBuffer);
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(PageBuffer));
}

void StartLine() { cprintf("\r\nStarting WAP - CGI Example\r\n"); }

}  // namespace

int deckview_main(int, char*[]) {
  const ResidentEntry entries[] = {{cgiptr, HtmlPageName, CGI_METHOD_GET, FP_CODE(WapCgi_Func)}};
  return run_resident({.start = StartLine,
                       .entries = entries,
                       .install = InstallCall::kRegisterBlock,
                       .pass_limit = 120,
                       .counter = &MainLoopCounter,
                       .report_removed = false});
}

QX9_PROGRAM(deckview, deckview_main, kWeb);
