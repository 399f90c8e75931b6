/* reqecho's CGI function, built for the chip with a 16-bit DOS compiler: the same
   page, byte for byte, for every request (GET "example1", stack-style, installed
   with function 1), 120 passes of the service loop, then it removes its entry. */
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include "cgi16.h"

static char HtmlPageHead[] =
    "<HTML><HEAD><TITLE>KORRIN CGI example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\">"
    "<IMG SRC=\"halden.gif\" ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example1</H1>"
    "<HR size=0></CENTER><FONT FACE=\"Courier\" SIZE=+2><BR>Browser request: <BR></FONT>"
    "<FONT FACE=\"Courier\" SIZE=+1>";
static char HtmlPageTail[] =
    "</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights reserved.</EM></BODY></HTML>";

static char MethodFormat[] = "<BR>Method     : %02d<BR>";
static char UrlFormat[] = "<BR>Url        :   %s<BR>";
static char HostFormat[] = "<BR>Host       :   %s<BR>";
static char AddressFormat[] = "%d.%d.%d.%d";
static char RemoteIpFormat[] = "<BR>Remote IP  :   %s<BR>";
static char ArgumentsFormat[] = "<BR>Arguments:  %s<BR>";
static char NoArguments[] = "<BR>No arguments<BR>";
static char HtmlPageName[] = "example1";

static struct cgi_entry example;
/* Static because the record keeps this buffer's far address after the function returns. Head and
   tail take about 390 bytes and the five lines between them at most 79 each, so the page fits. */
static char PageBuffer[1024];

/* As the native build's 80-byte line buffer: a longer line is cut to 79. */
#define LINE_BYTES 80
/* The line is formatted whole before it is cut: up to 79 characters of text and 23 of format, plus
   the NUL. */
static char Formatted[LINE_BYTES + 100];

/* The cut counts the format too. A 60-character URL after its 19-character prefix fills all 79, so
   the closing <BR> is lost. A shorter line keeps its own earlier NUL. */
static void line_with(char *format, char *text) {
  sprintf(Formatted, format, text);
  Formatted[LINE_BYTES - 1] = 0;
  strcat(PageBuffer, Formatted);
}

/* The text lies outside the data segment, where sprintf's near pointers can't reach, so it is
   first copied to a local buffer. */
static void line_with_far_text(char *format, unsigned segment, unsigned record, unsigned field) {
  char text[LINE_BYTES];
  far_text(text, sizeof text, field_segment(segment, record, field), field_offset(segment, record, field));
  line_with(format, text);
}

/* The far entry pushes the segment before the offset, so the offset arrives as the first argument. */
static void example1_func(unsigned record, unsigned segment) {
  char Address[20];
  char Arguments[LINE_BYTES];
  unsigned ip_segment, ip_offset;

  strcpy(PageBuffer, HtmlPageHead);
  sprintf(Formatted, MethodFormat, peekw(segment, record + REC_HTTP_REQUEST));
  strcat(PageBuffer, Formatted);
  line_with_far_text(UrlFormat, segment, record, REC_PATH);
  line_with_far_text(HostFormat, segment, record, REC_HOST);

  ip_segment = field_segment(segment, record, REC_REMOTE_IP);
  ip_offset = field_offset(segment, record, REC_REMOTE_IP);
  /* The address is stored lowest part first: bytes 1, 0, 0, 127 print as 127.0.0.1. */
  sprintf(Address, AddressFormat, peekb(ip_segment, ip_offset + 3), peekb(ip_segment, ip_offset + 2),
          peekb(ip_segment, ip_offset + 1), peekb(ip_segment, ip_offset));
  line_with(RemoteIpFormat, Address);

  far_text(Arguments, sizeof Arguments, field_segment(segment, record, REC_ARGUMENTS),
           field_offset(segment, record, REC_ARGUMENTS));
  if (strlen(Arguments) != 0) {
    line_with(ArgumentsFormat, Arguments);
  } else {
    strcat(PageBuffer, NoArguments);
  }
  strcat(PageBuffer, HtmlPageTail);

  /* Must follow the last strcat, since the length is measured here. */
  answer_page(segment, record, PageBuffer);
}

int main() {
  unsigned pass;

  printf("\nStarting CGI example1\n");
  printf("Built with bcc -Md\n");
  cgi16_init();
  /* Set before installing, because the far entry calls through this pointer on a request. */
  cgi16_stack_function = example1_func;
  cgi16_stack_entry(&example, HtmlPageName, CGI_METHOD_GET);
  if (cgi16_service(CGI_INSTALL, data_segment(), (unsigned)&example) == -1) {
    printf("\nInstalling CGI function %s failed --> exit program\n", HtmlPageName);
    return 0;
  }
  /* The program has to stay alive while installed: its code and page buffer answer the requests. */
  for (pass = 0; pass < 120; ++pass) task_wait(1000);
  /* Removal goes by page name, not by the entry's address. */
  if (cgi16_service(CGI_DELETE, data_segment(), (unsigned)HtmlPageName) == -1) {
    printf("\nRemoving %s failed\n", HtmlPageName);
    return 0;
  }
  printf("\nExit program\n");
  return 0;
}
