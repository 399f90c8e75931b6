// pinswitch: sets and clears the pins 0 to 6 of the EVK7 kit's I/O port at 0x600
// from links. A GET of "evk7_set" without arguments gets the link page; one with
// an argument changes the port when the argument is a pin digit and 1 or 0, and
// gets no page, so the browser stays on the link page. It serves until it is
// stopped.
#include <cstdint>

#include "evk7.h"
#include "cgi/CGI.h"
#include "cgi/copyright.h"
#include "qx9/runtime/program_registry.h"

namespace {

constexpr int kHighestPin = 6;

// The row of pin p: its digit after "Pin " and first in both link arguments.
#define PIN_ROW(p)                                                 \
  "<P>Pin " #p ":  <A HREF=\"evk7_set?" #p "1\">Set</A>          " \
  "<A HREF=\"evk7_set?" #p "0\">Reset</A></P>"

const char LinkPageText[] =
    "<HTML><HEAD><TITLE>KORRIN CGI EVK7</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><BR><CENTER>"
    "<H1>KORRIN CGI EVK7</H1><HR size=0><FONT FACE = \"Courier\" SIZE=+1>"  //
    PIN_ROW(0) PIN_ROW(1) PIN_ROW(2) PIN_ROW(3) PIN_ROW(4) PIN_ROW(5) PIN_ROW(6)
    "</FONT><HR size=0><p align=center><SMALL><EM>" KORRIN_COPYRIGHT "</EM></CENTER></BODY></HTML>";

#undef PIN_ROW

FarPtr<const char> HtmlPageName = MK_FP("evk7_set");
FarPtr<const char> LinkPage = MK_FP(LinkPageText);
CGI_Entry example;
std::uint8_t pin_shadow;

void EVK7_SET_FUNC(rpCgiPtr CgiRequest) {
  if (CgiRequest->fArgumentBufferLength == 0) {
    CgiRequest->fHttpResponse = CGI_RESPONSE_PAGE;
    CgiRequest->fResponseBufferPtr = LinkPage;
    CgiRequest->fResponseBufferLength = static_cast<std::uint16_t>(_fstrlen(LinkPage));
    return;
  }
  if (CgiRequest->fArgumentBufferLength == 2) {
    const FarPtr<const char> argument = CgiRequest->fArgumentBufferPtr;
    // Signed, so a character above 0x7F comes out below 0 and is no pin.
    const int pin = static_cast<signed char>(argument[0]) - '0';
    if (pin >= 0 && pin <= kHighestPin) {
      pin_shadow = inportb(kEvk7Port);
      const int action = static_cast<signed char>(argument[1]) - '0';
      const auto bit = static_cast<std::uint8_t>(1u << pin);
      if (action == 0) {
        pin_shadow = static_cast<std::uint8_t>(pin_shadow & ~bit);
        outportb(kEvk7Port, pin_shadow);
      } else if (action == 1) {
        pin_shadow = static_cast<std::uint8_t>(pin_shadow | bit);
        outportb(kEvk7Port, pin_shadow);
      }
    }
  }
  CgiRequest->fHttpResponse = CGI_RESPONSE_NO_PAGE;
  CgiRequest->fResponseBufferPtr = nullptr;
  CgiRequest->fResponseBufferLength = 0;
}

void StartUp() {
  cprintf("\r\nStarting EVK7 CGI Example\r\n\r\n");
  evk7_setup();
  outportb(kEvk7Port, 0);
}

}  // namespace

int pinswitch_main(int, char*[]) {
  return run_evk7_program(StartUp, {MK_FP(example), HtmlPageName, CGI_METHOD_GET, FP_CODE(EVK7_SET_FUNC)});
}

QX9_PROGRAM(pinswitch, pinswitch_main, kWeb);
