// reqecho: answers a GET of "example1" with an HTML page that lists what the
// browser's request carried: method, URL, host, client address and arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cgi/CGI.h"
#include "cgi/copyright.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

namespace {

const char* HtmlPageHead =
    "<HTML><HEAD><TITLE>KORRIN CGI example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\">"
    "<IMG SRC=\"halden.gif\" ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example1</H1>"
    "<HR size=0></CENTER><FONT FACE=\"Courier\" SIZE=+2><BR>Browser request: <BR></FONT>"
    "<FONT FACE=\"Courier\" SIZE=+1>";
const char* HtmlPageTail =
    "</FONT><HR size=0><p align=center><SMALL><EM>" KORRIN_COPYRIGHT "</EM></BODY></HTML>";

// The method is printed as a number of at least two digits, so a code of 1 shows as 01.
const char MethodFormat[] = "<BR>Method     : %02d<BR>";
const char UrlFormat[] = "<BR>Url        :   %s<BR>";
const char HostFormat[] = "<BR>Host       :   %s<BR>";
const char AddressFormat[] = "%d.%d.%d.%d";
const char RemoteIpFormat[] = "<BR>Remote IP  :   %s<BR>";
const char ArgumentsFormat[] = "<BR>Arguments:  %s<BR>";
const char NoArguments[] = "<BR>No arguments<BR>";

FarPtr<const char> HtmlPageName = MK_FP("example1");
// Static, because the service works with its address for as long as the entry is installed;
// run_resident fills in the fields.
CGI_Entry example;
std::uint32_t MainLoopCounter;
// Static, because the response points into it after the CGI function has returned; each request
// builds its page over the last one. Head and tail take less than 400 characters and the five
// lines at most 79 each, so the page stays below 800 of the 1024 bytes.
char PageBuffer[1024];

// Every line goes through an 80-byte line buffer; a longer line is cut to fit it.
void Example1_Func(rpCgiPtr CgiRequest) {
  char Line[80];
  // The longest dotted address has 15 characters and a NUL, so 20 bytes are enough.
  char Address[20];

  std::strcpy(PageBuffer, HtmlPageHead);
  std::snprintf(Line, sizeof Line, MethodFormat, CgiRequest->fHttpRequest);
  std::strcat(PageBuffer, Line);
  std::snprintf(Line, sizeof Line, UrlFormat, CgiRequest->fPathPtr.c_str());
  std::strcat(PageBuffer, Line);
  std::snprintf(Line, sizeof Line, HostFormat, CgiRequest->fHostPtr.c_str());
  std::strcat(PageBuffer, Line);

  // Unsigned, so the shifts bring in no sign bits. The highest byte is printed first: 0x0A0B0C0D
  // gives 10, 11, 12 and 13.
  const std::uint32_t v = static_cast<std::uint32_t>(*CgiRequest->fRemoteIPPtr);
  std::snprintf(Address, sizeof Address, AddressFormat, static_cast<int>((v >> 24) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF));
  std::snprintf(Line, sizeof Line, RemoteIpFormat, Address);
  std::strcat(PageBuffer, Line);

  const char* Arguments = CgiRequest->fArgumentBufferPtr.c_str();
  if (std::strlen(Arguments) != 0) {
    // The fixed text takes 20 of the line's 79 characters, so arguments of up to 59 characters
    // appear whole.
    std::snprintf(Line, sizeof Line, ArgumentsFormat, Arguments);
  } else {
    std::strcpy(Line, NoArguments);
  }
  std::strcat(PageBuffer, Line);
  std::strcat(PageBuffer, HtmlPageTail);

  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fDataType = CGI_DATA_HTML;
  CgiRequest->fResponseBufferPtr = MK_FP(PageBuffer);
  // The length leaves out the closing NUL, so it has to be taken after the tail is appended.
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(PageBuffer));
}

void StartLines() {
  cprintf("\r\nStarting CGI example1\r\n");
  cprintf("Built with " TOOL_CHAIN_NAME "\r\n");
}

}  // namespace

// The plan can point at this local array because run_resident returns only when it has finished
// with the entries. Style and exit values keep their defaults: framed lines, and 0 even after a
// failed install.
int reqecho_main(int, char*[]) {
  const ResidentEntry entries[] = {{MK_FP(example), HtmlPageName, CGI_METHOD_GET, FP_CODE(Example1_Func)}};
  return run_resident({.start = StartLines,
                       .entries = entries,
                       .install = InstallCall::kRegisterBlock,
                       .pass_limit = 120,
                       .counter = &MainLoopCounter,
                       .report_removed = false});
}

QX9_PROGRAM(reqecho, reqecho_main, kWeb);
