// tinyecho: answers a GET of "cgimini" with an HTML page that lists the URL, the
// method, the host and the arguments of the browser's request. Its CGI function is
// register-style: entered like an interrupt routine with ES:DI = the request.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cgi/CGI.h"
#include "cgi/copyright.h"
#include "cgi/resident_program.h"
#include "qx9/runtime/program_registry.h"

namespace {

constexpr int DOS_INT = 0x21;
constexpr std::uint8_t DOS_END_PROGRAM = 0x4C;

constexpr char PathName[] = "cgimini";
// The line "Browser request: " is closed with "<BR>", which keeps the head within
// its buffer.
constexpr char StoredHead[] =
    "<HTML><HEAD><TITLE>KORRIN CGI " TOOL_CHAIN_WORD " example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\">"
    "<IMG SRC=\"halden.gif\" ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI " TOOL_CHAIN_WORD
    " example1</H1><HR size=0></CENTER><FONT FACE=\"Courier\" SIZE=+2><P>Browser request: <BR>";
constexpr char StoredTail[] =
    "</FONT><HR size=0><p align=center><SMALL><EM>" KORRIN_COPYRIGHT "</EM></BODY></HTML>";

const char UrlText[] = "<P><BR>Url:   ";
const char MethodText[] = "<BR>Method:   ";
const char HostText[] = "<BR>Host: ";
const char ArgumentsText[] = "<BR>Arguments: ";
const char NoArguments[] = "<BR>No arguments<BR>";

char PathBuffer[32];
char HeadBuffer[256];
char TailBuffer[256];
char PageBuffer[1024];
CGI_Entry cgimini;
std::uint16_t MainLoopCounter;

static_assert(sizeof PathName <= sizeof PathBuffer);
static_assert(sizeof StoredHead <= sizeof HeadBuffer);
static_assert(sizeof StoredTail <= sizeof TailBuffer);

// The program's data segment is the one its entry lives in: the install call
// passes it in DX, and the CGI function loads it into DS.
std::uint16_t DataSegment() { return FP_SEG(MK_FP(cgimini)); }

// The CGI function's own stack for the registers it saves on entry.
struct RegisterStack {
  std::uint16_t fWords[9];
  int fTop;
};

void Push(RegisterStack& Stack, std::uint16_t Word) { Stack.fWords[Stack.fTop++] = Word; }
std::uint16_t Pop(RegisterStack& Stack) { return Stack.fWords[--Stack.fTop]; }

// Appends at most `Room` bytes of a request text and takes them from `Room`: what
// is left over for the request texts, so the page, its tail and its NUL always fit
// the page buffer and a longer text is cut.
void AppendRequestText(const char* Text, std::size_t& Room) {
  const std::size_t Length = std::min(std::strlen(Text), Room);
  const std::size_t End = std::strlen(PageBuffer);
  std::memcpy(PageBuffer + End, Text, Length);
  PageBuffer[End + Length] = '\0';
  Room -= Length;
}

void BuildPage(rpCgiPtr CgiRequest) {
  char Method[51];
  std::snprintf(Method, sizeof Method, "%d", CgiRequest->fHttpRequest);
  const char* Url = CgiRequest->fPathPtr.c_str();
  const char* Host = CgiRequest->fHostPtr.c_str();
  const char* Arguments = CgiRequest->fArgumentBufferPtr.c_str();
  const bool HasArguments = std::strlen(Arguments) != 0;
  const char* ArgumentsLine = HasArguments ? ArgumentsText : NoArguments;

  // Head and tail hold at most 255 characters each, so the fixed parts take less
  // than 600 of the 1023 characters.
  std::size_t Room = sizeof PageBuffer - 1 -
                     (std::strlen(HeadBuffer) + std::strlen(UrlText) + std::strlen(MethodText) + std::strlen(Method) +
                      std::strlen(HostText) + std::strlen(ArgumentsLine) + std::strlen(TailBuffer));

  std::strcpy(PageBuffer, HeadBuffer);
  std::strcat(PageBuffer, UrlText);
  AppendRequestText(Url, Room);
  std::strcat(PageBuffer, MethodText);
  std::strcat(PageBuffer, Method);
  std::strcat(PageBuffer, HostText);
  AppendRequestText(Host, Room);
  std::strcat(PageBuffer, ArgumentsLine);
  if (HasArguments) AppendRequestText(Arguments, Room);
  std::strcat(PageBuffer, TailBuffer);

  CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
  CgiRequest->fDataType = CGI_DATA_HTML;
  CgiRequest->fResponseBufferPtr = MK_FP(PageBuffer);
  CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(std::strlen(PageBuffer));
}

// Entered like an interrupt routine: the flags, the return segment and offset are
// on the stack, ES:DI is the request. Everything it changes it gives back.
void CgiMini_Func(CPU& cpu) {
  const std::uint16_t PushedFlags = cpu.flags;
  RegisterStack Saved{};
  Push(Saved, cpu.ax);
  Push(Saved, cpu.bx);
  Push(Saved, cpu.cx);
  Push(Saved, cpu.dx);
  Push(Saved, cpu.si);
  Push(Saved, cpu.di);
  Push(Saved, cpu.ds);
  Push(Saved, cpu.es);
  Push(Saved, cpu.bp);

  // A segment register is loaded through AX.
  cpu.ax = DataSegment();
  cpu.ds = cpu.ax;
  BuildPage(far_cast<rpCgi>(MK_FP(cpu.es, cpu.di)));

  cpu.bp = Pop(Saved);
  cpu.es = Pop(Saved);
  cpu.ds = Pop(Saved);
  cpu.di = Pop(Saved);
  cpu.si = Pop(Saved);
  cpu.dx = Pop(Saved);
  cpu.cx = Pop(Saved);
  cpu.bx = Pop(Saved);
  cpu.ax = Pop(Saved);
  // IRET
  cpu.flags = PushedFlags;
}

// Puts back the vectors the run time saved at start-up and ends the program. It
// loads no exit value: at the normal end the DOS call sees AL 0 from the cleared
// register block, so the program ends with 0; after a failure the run time's halt
// has 1 in AL for it.
void ExitRoutine() {
  static const int RestoredVectors[] = {0x00, 0x02, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                        0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x75};
  disable();
  for (int Vector : RestoredVectors) setvect(Vector, startup_vector(Vector));
  enable();
  REGS regs{};
  regs.h.ah = DOS_END_PROGRAM;
  int86(DOS_INT, &regs, &regs);
}

void StartUp() {
  set_exit_procedure(ExitRoutine);
  std::strcpy(PathBuffer, PathName);
  std::strcpy(HeadBuffer, StoredHead);
  std::strcpy(TailBuffer, StoredTail);
  cputline("Starting CGI example1    (" TOOL_CHAIN_NAME ")");
}

}  // namespace

int tinyecho_main(int, char*[]) {
  const ResidentEntry entries[] = {{MK_FP(cgimini), MK_FP(PathBuffer), CGI_METHOD_GET, FP_CODE(CgiMini_Func)}};
  return run_resident({.start = StartUp,
                       .entries = entries,
                       .install = InstallCall::kRegisterStyle,
                       .pass_limit = 120,
                       .counter = &MainLoopCounter,
                       .report_removed = false,
                       .style = ConsoleStyle::kLineOutput,
                       .normal_end = ExitRoutine});
}

QX9_PROGRAM(tinyecho, tinyecho_main, kWeb);
