// tallypage: sets the web server's main page to "index.htm" and its root directory
// to "web", shows both as the server then reports them, and answers a GET of
// "tallypage" with a page that shows how many passes of its service loop have
// begun.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cgi/CGI.h"
#include "cgi/copyright.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

namespace {

FarPtr<const char> MainpageName = MK_FP("index.htm");
FarPtr<const char> WebRootDirectory = MK_FP("web");
FarPtr<const char> HtmlPageName = MK_FP("tallypage");
std::uint32_t MainLoopCounter;
// The CENTER stays open, so the counter line is centred.
const char* PageHead =
    "<HTML><HEAD><TITLE>KORRIN CGI example2</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\">"
    "<IMG SRC=\"halden.gif\" ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example2</H1>"
    "<HR size=0><FONT FACE=\"Courier\" SIZE=+2>";
const char* PageEnd = "</FONT><HR size=0><p align=center><SMALL><EM>" KORRIN_COPYRIGHT "</EM></BODY></HTML>";
CGI_Entry example;
char HtmlPage[512];
FarPtr<CGI_Entry> cgiptr;

void Example2_Func(rpCgiPtr CgiRequest) {
  char tmpbuffer[80];

  std::strcpy(HtmlPage, PageHead);
  // The service loop writes the counter on the program's own task.
  const std::uint32_t Passes = std::atomic_ref(MainLoopCounter).load(std::memory_order_relaxed);
  std::snprintf(tmpbuffer, sizeof tmpbuffer, "<BR>Main loop counter %ld<BR>",
                static_cast<long>(static_cast<std::int32_t>(Passes)));
  std::strcat(HtmlPage, tmpbuffer);
  std::strcat(HtmlPage, PageEnd);

  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fResponseBufferPtr = MK_FP(HtmlPage);
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(HtmlPage));
}

// Function 6 or 5: the server's own copy of the name, at ES:DI.
FarPtr<const char> GetServerName(std::uint8_t function) {
  REGS regs{};
  SREGS segregs{};
  regs.h.ah = function;
  int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
  return far_cast<const char>(MK_FP(segregs.es, regs.x.di));
}

void StartUp() {
  cprintf("\r\nStarting CGI example2\r\n\r\n");
  cprintf("Built with " TOOL_CHAIN_NAME "\r\n");

  // A refused setting is reported and passed over: the server keeps what it had.
  if (cgi_service_call(CGI_SET_MAIN_PAGE, MainpageName) == -1)
    cprintf("\r\nSetting mainpage %s failed\r\n", MainpageName.c_str());
  if (cgi_service_call(CGI_SET_ROOT_DIR, WebRootDirectory) == -1)
    cprintf("\r\nSetting root directory %s failed\r\n", WebRootDirectory.c_str());
  cprintf("\r\nMainpage      : %s", GetServerName(CGI_GET_MAIN_PAGE).c_str());
  cprintf("\r\nRoot directory: %s\r\n", GetServerName(CGI_GET_ROOT_DIR).c_str());
}

}  // namespace

int tallypage_main(int, char*[]) {
  cgiptr = MK_FP(example);
  const ResidentEntry entries[] = {{cgiptr, HtmlPageName, CGI_METHOD_GET, FP_CODE(Example2_Func)}};
  return run_resident({.start = StartUp,
                       .entries = entries,
                       .install = InstallCall::kRegisterBlock,
                       .pass_limit = 120,
                       .counter = &MainLoopCounter,
                       .report_removed = false});
}

QX9_PROGRAM(tallypage, tallypage_main, kWeb);
