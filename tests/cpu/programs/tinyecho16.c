/* A register-style CGI function (installed with function 9, entered with ES:DI =
   the record, back with IRET): GET "tiny" answers a small page with its
   arguments. The service loop has no end. */
#include <stdio.h>
#include <string.h>

#include "cgi16.h"

static char PageName[] = "tiny";
static struct cgi_entry entry;
static char Page[512];
static unsigned Calls;

static void tiny_func(unsigned record, unsigned segment) {
  char arguments[200];
  far_text(arguments, sizeof arguments, field_segment(segment, record, REC_ARGUMENTS),
           field_offset(segment, record, REC_ARGUMENTS));
  ++Calls;
  sprintf(Page, "<HTML><BODY>tiny call %u: %s</BODY></HTML>", Calls, arguments);
  answer_page(segment, record, Page);
}

int main() {
  cgi16_init();
  cgi16_register_function = tiny_func;
  cgi16_register_entry(&entry, PageName, CGI_METHOD_GET);
  if (cgi16_service(CGI_INSTALL_REGISTER_STYLE, data_segment(), (unsigned)&entry) != 0) {
    printf("Installing CGI function %s failed\n", PageName);
    return 1;
  }
  printf("tiny installed\n");
  for (;;) task_wait(1000);
}
