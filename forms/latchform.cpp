// latchform: a post to "io.cgi" writes a number to one of the ZENTA board's two
// output latches (0x100, 0x101) and, when the form asks for it, confirms on a page.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cgi/CGI.h"
#include "cgi/CGIAPI.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

namespace {

const char HtmlPageHead[] =
    "<HTML><HEAD><TITLE>ZENTA KOLVANT write to digital output</TITLE></HEAD><BODY BGCOLOR=SILVER TEXT=BLACK>"
    "<CENTER><FONT SIZE=+3><B>KOLVANT ZENTA</B></FONT><P><FONT SIZE=+1><B>write to digital output</B></FONT>"
    "<BR><HR><BR></CENTER>";
const char HtmlPageTail[] =
    "<HR><BR><FONT SIZE=-1><I>This page is send to you by the ZENTA!</I></FONT><BR><A HREF=\"OUTPUT.HTM\">Back "
    "to previous page</A><BR><A HREF=\"INDEX.HTM\">Back to homepage</A></BODY></HTML>";
const char MemoryFailed[] = "<P>Webserver, memory allocation failed<P>";
const char ConfirmFormat[] = "<CENTER><B>Send value %d to port %d</B><BR><BR></CENTER>";
const char MagazineCopyright[] = "ZENTA web I/O board (c) 2026 its magazine publisher. All rights reserved.\n";

constexpr unsigned long kNameBytes = 50;
constexpr unsigned long kValueBytes = 250;
constexpr std::uint16_t kLatch1Port = 0x100;
constexpr std::uint16_t kLatch2Port = 0x101;

FarPtr<const char> ProcessName = MK_FP("io.cgi");
CGI_Entry processexample;
std::uint32_t MainLoopCounter;
char ProcessPageBuffer[2048];

// 16 and above: not a digit of either base.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// The formatted-input reading of "%d" or "%x" (blanks, a sign, for "%x" a 0x, then
// digits up to the first other character), computed modulo 65536 so that a number
// of any length keeps exactly its low 16 bits: 300 stays 300, -1 is 0xFFFF. A text
// without digits does not convert and gives 0, so no unset number ever reaches the
// latch or the page.
std::int16_t ConvertNumber(const char* text, const char* format) {
  const unsigned base = std::strcmp(format, "%x") == 0 ? 16 : 10;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16) text += 2;
  std::uint16_t value = 0;
  for (; DigitValue(*text) < base; ++text) value = static_cast<std::uint16_t>(value * base + DigitValue(*text));
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

// Whole text, exactly and case-sensitively.
bool IsItem(FarPtr<char> text, const char* wanted) { return std::strcmp(text.c_str(), wanted) == 0; }

void PROCESS_FUNC(rpCgiPtr CgiRequest) {
  FarPtr<char> FormNamePtr = nullptr;
  FarPtr<char> FormValuePtr = nullptr;
  FarPtr<FormItem> formitem = nullptr;
  FarPtr<const char> helpnext = nullptr;
  char Form_Format[3] = "%d";
  std::int16_t Form_Checked = 0;
  // Missing or unconvertible, a number is 0; Form_Temp starts as an empty value text.
  std::int16_t Form_Value = 0;
  std::int16_t Form_IO = 0;
  char Form_Temp[100] = "";

  std::strcpy(ProcessPageBuffer, HtmlPageHead);
  if (std::strlen(CgiRequest->fArgumentBufferPtr.c_str()) != 0) {
    FormNamePtr = far_cast<char>(farmalloc(kNameBytes));
    if (FormNamePtr) FormValuePtr = far_cast<char>(farmalloc(kValueBytes));
    if (FormValuePtr) formitem = far_cast<FormItem>(farmalloc(sizeof(FormItem)));
    if (!formitem) {
      std::strcat(ProcessPageBuffer, MemoryFailed);
      Form_Checked = 1;
    } else {
      formitem->NamePtr = FormNamePtr;
      formitem->ValuePtr = FormValuePtr;
      helpnext = CgiRequest->fArgumentBufferPtr;
      int result;
      do {
        CGI_GetFormItem(helpnext, formitem);
        result = CGI_GetNextItem(helpnext, &helpnext);
        if (IsItem(FormNamePtr, "Value")) {
          // A value text longer than Form_Temp holds is cut to its first 99 characters.
          std::snprintf(Form_Temp, sizeof Form_Temp, "%s", FormValuePtr.c_str());
        } else if (IsItem(FormNamePtr, "Format")) {
          if (IsItem(FormValuePtr, "Hex")) std::strcpy(Form_Format, "%x");
        } else if (IsItem(FormNamePtr, "IO")) {
          Form_IO = ConvertNumber(FormValuePtr.c_str(), "%d");
        } else if (IsItem(FormNamePtr, "Confirm")) {
          Form_Checked = 1;
        }
      } while (result == 0);

      Form_Value = ConvertNumber(Form_Temp, Form_Format);
      outportb(Form_IO == 2 ? kLatch2Port : kLatch1Port, static_cast<std::uint8_t>(Form_Value & 0xFF));
      std::snprintf(Form_Temp, sizeof Form_Temp, ConfirmFormat, Form_Value, Form_IO);
      std::strcat(ProcessPageBuffer, Form_Temp);
    }
    farfree(formitem);
    farfree(FormValuePtr);
    farfree(FormNamePtr);
  }
  std::strcat(ProcessPageBuffer, HtmlPageTail);

  if (Form_Checked) {
    CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
    CgiRequest->fDataType = CGI_DATA_HTML;
    CgiRequest->fResponseBufferPtr = MK_FP(ProcessPageBuffer);
    CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(ProcessPageBuffer));
  } else {
    CgiRequest->fHttpResponse = CGI_RESPONSE_NO_PAGE;
  }
}

void StartLines() {
  cprintf("\r\nInstalling CGI \"%s\" for IO test \r\n", ProcessName.c_str());
  // As the build stamps them: "May 18 2001", a one-digit day after a blank ("Dec  3 2026").
  cprintf("Build : %s %s\n", __DATE__, __TIME__);
  cprintf("%s", MagazineCopyright);
}

}  // namespace

int latchform_main(int, char*[]) {
  const ResidentEntry entries[] = {{MK_FP(processexample), ProcessName, CGI_METHOD_POST, FP_CODE(PROCESS_FUNC)}};
  return run_resident({.start = StartLines,
                       .entries = entries,
                       .install = InstallCall::kBinding,
                       .pass_limit = 300,
                       .counter = &MainLoopCounter,
                       .report_removed = true});
}

QX9_PROGRAM(latchform, latchform_main, kWeb);
