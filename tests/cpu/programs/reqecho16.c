/* reqecho's CGI function, built for the chip with a 16-bit DOS compiler: the same
   page, byte for byte, for every request (GET "example1", stack-style, installed
   with function 1), 120 passes of the service loop, then it removes its entry. */
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include "qx9.h"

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

static CGI_Entry example;
/* Holds the longest page: head and tail take about 390 characters, and the lines between them,
   four of which are cut to 79, bring it to less than 750. */
static char PageBuffer[1024];

/* As the native build's 80-byte line buffer: a longer line is cut to 79. */
#define LINE_BYTES 80
/* Takes the line before it is cut: at most 79 characters of text and some 25 of format, well
   within 180 bytes. */
static char Formatted[LINE_BYTES + 100];

/* The cut can take the closing tag with it. The Url format puts 19 characters before the text, so
   a path of 70 characters keeps its first 60 and loses its <BR>. */
static void line_with(char *format, char *text) {
  sprintf(Formatted, format, text);
  Formatted[LINE_BYTES - 1] = 0;
  strcat(PageBuffer, Formatted);
}

static void line_with_field(char *format, rpCgiPtr CgiRequest, unsigned field) {
  char text[LINE_BYTES];
  cgi_text(CgiRequest, field, text, sizeof text);
  line_with(format, text);
}

static void example1_func(rpCgiPtr CgiRequest) {
  char Address[20];
  char Arguments[LINE_BYTES];
  unsigned long ip;

  /* The buffer outlives the request, so the page must start with strcpy; everything after it is
     appended. */
  strcpy(PageBuffer, HtmlPageHead);
  sprintf(Formatted, MethodFormat, cgi_method(CgiRequest));
  strcat(PageBuffer, Formatted);
  line_with_field(UrlFormat, CgiRequest, RP_PATH);
  line_with_field(HostFormat, CgiRequest, RP_HOST);

  ip = (unsigned long)cgi_remote_ip(CgiRequest);
  sprintf(Address, AddressFormat, (int)(ip >> 24), (int)(ip >> 16 & 0xFF), (int)(ip >> 8 & 0xFF), (int)(ip & 0xFF));
  line_with(RemoteIpFormat, Address);

  cgi_text(CgiRequest, RP_ARGUMENTS, Arguments, sizeof Arguments);
  if (strlen(Arguments) != 0) {
    line_with(ArgumentsFormat, Arguments);
  } else {
    strcat(PageBuffer, NoArguments);
  }
  strcat(PageBuffer, HtmlPageTail);

  cgi_answer(CgiRequest, PageBuffer, strlen(PageBuffer), CGI_DATA_HTML);
}

int main() {
  unsigned pass;

  printf("\nStarting CGI example1\n");
  printf("Built with bcc -Md\n");
  if (cgi_install(&example, HtmlPageName, CGI_METHOD_GET, example1_func) == CGI_ERROR) {
    printf("\nInstalling CGI function %s failed --> exit program\n", HtmlPageName);
    /* The exit value is 0 on failure too; only the console line tells the difference. */
    return 0;
  }
  /* The page is served while the program waits here. The entry is removed only after the last
     pass. */
  for (pass = 0; pass < 120; ++pass) task_wait(1000);
  if (cgi_delete(HtmlPageName) == CGI_ERROR) {
    printf("\nRemoving %s failed\n", HtmlPageName);
    return 0;
  }
  printf("\nExit program\n");
  return 0;
}
