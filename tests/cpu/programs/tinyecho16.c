/* A register-style CGI function (installed with function 9, entered with ES:DI =
   the record, back with IRET): GET "tiny" answers a small page with its
   arguments. The service loop has no end. */
#include <stdio.h>
#include <string.h>

#include "qx9.h"

static char PageName[] = "tiny";
static CGI_Entry entry;
static char Page[512];
static unsigned Calls;

static void tiny_func(rpCgiPtr CgiRequest) {
  char arguments[200];
  cgi_text(CgiRequest, RP_ARGUMENTS, arguments, sizeof arguments);
  ++Calls;
  sprintf(Page, "<HTML><BODY>tiny call %u: %s</BODY></HTML>", Calls, arguments);
  cgi_answer(CgiRequest, Page, strlen(Page), CGI_DATA_HTML);
}

int main() {
  if (cgi_install_register(&entry, PageName, CGI_METHOD_GET, tiny_func) != 0) {
    printf("Installing CGI function %s failed\n", PageName);
    return 1;
  }
  printf("tiny installed\n");
  for (;;) task_wait(1000);
}
