// formpair: a pair of CGI functions. A GET of "submitexample_2" answers a form of
// two text fields; the form posts to "processform_2", which answers with the name
// and value of the first two posted items.
#include <cstdint>
#include <cstring>

#include "cgi/CGI.h"
#include "cgi/CGIAPI.h"
#include "cgi/copyright.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

// Both pages begin with the same head and end with the same footer.
#define FORM_PAGE_HEAD                                                                                        \
  "<HTML><HEAD><TITLE>Korrin Form Page</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" "    \
  "ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>Korrin Form Page</H1><HR size=0></CENTER>"
#define FORM_PAGE_FOOTER "<HR size=0><p align=center><SMALL><EM>" KORRIN_COPYRIGHT "</EM></BODY></HTML>"

namespace {

const char HtmlPageHead[] = FORM_PAGE_HEAD;
const char HtmlSubmitPage[] =
    FORM_PAGE_HEAD
    "<P><FORM ACTION=/processform_2 METHOD=POST>Enter something in the boxes <BR><BR><INPUT TYPE=TEXT "
    "NAME=\"Testtext1\" SIZE=15 MAXSIZE=15><BR><BR><INPUT TYPE=TEXT NAME=\"Testtext2\" SIZE=15 "
    "MAXSIZE=15><BR><BR>and <INPUT TYPE=SUBMIT NAME=\"Button\" VALUE=\"Submit\"></FORM>" FORM_PAGE_FOOTER;
const char HtmlPageTail[] = "<P><P><A HREF=\"submitexample_2\">Back to submit page</A></P>" FORM_PAGE_FOOTER;
const char MemoryFailed[] = "<P>Webserver, memory allocation failed<P>";

// The form-item service cuts a name or value at the end of its buffer, so the
// 49 and 249 characters these hold are the most a page ever shows.
constexpr unsigned long kNameBytes = 50;
constexpr unsigned long kValueBytes = 250;

FarPtr<const char> HtmlPageName = MK_FP("submitexample_2");
FarPtr<const char> ProcessName = MK_FP("processform_2");
CGI_Entry submitexample;
CGI_Entry processexample;
std::uint32_t MainLoopCounter;
char ProcessPageBuffer[2048];

void SUBMIT_FUNC(rpCgiPtr CgiRequest) {
  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fDataType = CGI_DATA_HTML;
  CgiRequest->fResponseBufferPtr = MK_FP(HtmlSubmitPage);
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(HtmlSubmitPage));
}

void PROCESS_FUNC(rpCgiPtr CgiRequest) {
  FarPtr<char> FormNamePtr = nullptr;
  FarPtr<char> FormValuePtr = nullptr;
  FarPtr<FormItem> formitem = nullptr;
  FarPtr<const char> helpnext = nullptr;

  std::strcpy(ProcessPageBuffer, HtmlPageHead);
  if (std::strlen(CgiRequest->fArgumentBufferPtr.c_str()) != 0) {
    FormNamePtr = far_cast<char>(farmalloc(kNameBytes));
    if (FormNamePtr) FormValuePtr = far_cast<char>(farmalloc(kValueBytes));
    if (FormValuePtr) formitem = far_cast<FormItem>(farmalloc(sizeof(FormItem)));
    if (!formitem) {
      std::strcat(ProcessPageBuffer, MemoryFailed);
    } else {
      formitem->NamePtr = FormNamePtr;
      formitem->ValuePtr = FormValuePtr;
      CGI_GetFormItem(CgiRequest->fArgumentBufferPtr, formitem);
      std::strcat(ProcessPageBuffer, "<P><P>Formularname 1: ");
      std::strcat(ProcessPageBuffer, FormNamePtr.c_str());
      std::strcat(ProcessPageBuffer, "<P><P>Entered value1: ");
      std::strcat(ProcessPageBuffer, FormValuePtr.c_str());
      const int result = CGI_GetNextItem(CgiRequest->fArgumentBufferPtr, &helpnext);
      if (result == 0) {
        CGI_GetFormItem(helpnext, formitem);
        std::strcat(ProcessPageBuffer, "<P><P>Formularname 2: ");
        std::strcat(ProcessPageBuffer, FormNamePtr.c_str());
        std::strcat(ProcessPageBuffer, "<P><P>Entered value2: ");
        std::strcat(ProcessPageBuffer, FormValuePtr.c_str());
      }
    }
    farfree(formitem);
    farfree(FormValuePtr);
    farfree(FormNamePtr);
  }
  std::strcat(ProcessPageBuffer, HtmlPageTail);

  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fDataType = CGI_DATA_HTML;
  CgiRequest->fResponseBufferPtr = MK_FP(ProcessPageBuffer);
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(ProcessPageBuffer));
}

void StartLines() { cprintf("\r\nInstalling CGI second submit example\r\n"); }

}  // namespace

// When the second install or the first removal fails, the skeleton takes the other
// entry out quietly before the program ends: no entry outlives formpair.
int formpair_main(int, char*[]) {
  const ResidentEntry entries[] = {
      {MK_FP(submitexample), HtmlPageName, CGI_METHOD_GET, FP_CODE(SUBMIT_FUNC)},
      {MK_FP(processexample), ProcessName, CGI_METHOD_POST, FP_CODE(PROCESS_FUNC)},
  };
  return run_resident({.start = StartLines,
                       .entries = entries,
                       .install = InstallCall::kBinding,
                       .pass_limit = 300,
                       .counter = &MainLoopCounter,
                       .report_removed = true});
}

QX9_PROGRAM(formpair, formpair_main, kWeb);
