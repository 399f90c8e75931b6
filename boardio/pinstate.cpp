// pinstate: answers a GET of "evk7" with the state of the EVK7 kit's I/O port at
// 0x600: its value and, for pins 0 to 6, direction and level. It serves until it
// is stopped.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "evk7.h"
#include "cgi/CGI.h"
#include "cgi/copyright.h"
#include "qx9/runtime/program_registry.h"

namespace {

FarPtr<const char> HtmlPageName = MK_FP("evk7");
const char* PageHead =
    "<HTML><HEAD><TITLE>KORRIN CGI EVK7</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><BR><H1>KORRIN CGI EVK7</H1>"
    "<FONT SIZE=+2>";
const char* PageEnd = "</FONT><HR size=0><p align=center><SMALL><EM>" KORRIN_COPYRIGHT "</EM></BODY></HTML>";

// Bit i set: pin i is an output. The kit's pins are all read as inputs here.
const std::int16_t io_mask = 0;
CGI_Entry example;
char HtmlPage[512];

void EVK7_FUNC(rpCgiPtr CgiRequest) {
  char tmpbuffer[80];

  std::strcpy(HtmlPage, PageHead);
  const std::int16_t val = static_cast<std::int16_t>(inport(kEvk7Port));
  std::snprintf(tmpbuffer, sizeof tmpbuffer, "<BR>IO=0x%04X<BR>", val & 0xFF);
  std::strcat(HtmlPage, tmpbuffer);
  for (std::int16_t i = 0; i < 7; ++i) {
    const bool output = (io_mask >> i) & 1;
    std::snprintf(tmpbuffer, sizeof tmpbuffer, output ? "<BR>O%d=%d" : "<BR>I%d=%d", i, (val >> i) & 1);
    std::strcat(HtmlPage, tmpbuffer);
  }
  std::strcat(HtmlPage, "<BR>");
  std::strcat(HtmlPage, PageEnd);

  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fResponseBufferPtr = MK_FP(HtmlPage);
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(HtmlPage));
}

void StartUp() {
  cprintf("\r\nStarting EVK7 CGI Example\r\n\r\n");
  evk7_setup();
}

}  // namespace

int pinstate_main(int, char*[]) {
  return run_evk7_program(StartUp, {MK_FP(example), HtmlPageName, CGI_METHOD_GET, FP_CODE(EVK7_FUNC)});
}

QX9_PROGRAM(pinstate, pinstate_main, kWeb);
