// panelmsg: shows a posted text on the ZENTA board's LCD. A POST of "lcd.cgi" puts
// the value of the first item on the first line, rewrites the board greeting on
// the second, and answers with a page that repeats the text.
#include <cstdint>
#include <cstring>

#include "boardio/lcd.h"
#include "cgi/CGI.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

namespace {

const char HtmlPageHead[] =
    "<HTML><HEAD><TITLE>KOLVANT ZENTA send to LCD</TITLE></HEAD><BODY bgcolor=silver text=black ><P "
    "align=center><BR><FONT size=+3><B>KOLVANT ZENTA</B></FONT></P><BR><HR><P align=center><BR><FONT size=+1>";
const char HtmlPageTail[] =
    "<BR><BR><BR><HR></FONT><FONT size=-1><I>This page is send to you by the ZENTA!</I></FONT><BR><A "
    "HREF=\"LCD.HTM\">send a message to the LCD</A><BR><A HREF=\"INDEX.HTM\">Back to home-page</A></BODY></HTML>";
const char MessageLine[] = "THE FOLLOWING MESSAGE HAS BEEN SEND TO THE LCD :<BR><BR>";
const char MemoryFailed[] = "<P>Webserver, memory allocation failed<P>";

const char LcdBlankLine[] = "                ";  // the 16 visible positions
const char LcdGreeting[] = "ZENTA KOLVANT";
const char LcdStartGreeting[] = "ZENTA2";

// The form-item service cuts a name or value at the end of its block, so at most
// 24 characters reach the page and the display.
constexpr unsigned long kFormBufferBytes = 25;

FarPtr<const char> ProcessName = MK_FP("lcd.cgi");
CGI_Entry processexample;
FarPtr<CGI_Entry> cgiptr = MK_FP(processexample);
std::uint32_t MainLoopCounter;
char ProcessPageBuffer[1024];

void PROCESS_FUNC(rpCgiPtr CgiRequest) {
  FarPtr<char> FormNamePtr = nullptr;
  FarPtr<char> FormValuePtr = nullptr;
  FarPtr<FormItem> formitem = nullptr;

  std::strcpy(ProcessPageBuffer, HtmlPageHead);
  if (std::strlen(CgiRequest->fArgumentBufferPtr.c_str()) != 0) {
    FormNamePtr = far_cast<char>(farmalloc(kFormBufferBytes));
    FormValuePtr = far_cast<char>(farmalloc(kFormBufferBytes));
    formitem = far_cast<FormItem>(farmalloc(sizeof(FormItem)));
    if (FormNamePtr.is_null() || FormValuePtr.is_null() || formitem.is_null()) {
      std::strcat(ProcessPageBuffer, MemoryFailed);
    } else {
      formitem->NamePtr = FormNamePtr;
      formitem->ValuePtr = FormValuePtr;
      // Get form item: only the first item counts, whatever its name.
      REGS regs{};
      SREGS segregs{};
      regs.h.ah = CGI_GET_FORM_ITEM;
      regs.x.bx = FP_SEG(CgiRequest->fArgumentBufferPtr);
      regs.x.si = FP_OFF(CgiRequest->fArgumentBufferPtr);
      segregs.es = FP_SEG(formitem);
      regs.x.di = FP_OFF(formitem);
      int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);

      std::strcat(ProcessPageBuffer, MessageLine);
      std::strcat(ProcessPageBuffer, FormValuePtr.c_str());
      lcd_write(0, 0, LcdBlankLine);
      lcd_write(0, 0, FormValuePtr.c_str());
      lcd_write(0, 1, LcdGreeting);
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

// The display is set up and greets before anything is printed.
void StartUp() {
  lcd_init();
  lcd_write(1, 1, LcdStartGreeting);
  cprintf("\nLCD initialized\n");
  cprintf("\r\nInstalling CGI submit example\r\n");
}

}  // namespace

int panelmsg_main(int, char*[]) {
  const ResidentEntry entries[] = {{cgiptr, ProcessName, CGI_METHOD_POST, FP_CODE(PROCESS_FUNC)}};
  return run_resident({.start = StartUp,
                       .entries = entries,
                       .install = InstallCall::kRegisterBlock,
                       .pass_limit = 300,
                       .counter = &MainLoopCounter,
                       .report_removed = true});
}

QX9_PROGRAM(panelmsg, panelmsg_main, kWeb);
