/* A form program: POST "form16" answers a page that lists every posted item, read
   with get form item (7) and get next item (8). */
#include <stdio.h>
#include <string.h>

#include "qx9.h"

static char PageName[] = "form16";
static CGI_Entry entry;
static char Page[1024];
static char Name[50];
static char Value[250];

static void form_func(rpCgiPtr CgiRequest) {
  far_ptr position = cgi_arguments(CgiRequest);
  char line[320];

  strcpy(Page, "<HTML><BODY>");
  for (;;) {
    cgi_form_item(position, Name, Value);
    sprintf(line, "[%s]=[%s]<BR>", Name, Value);
    if (strlen(Page) + strlen(line) + 20 > sizeof Page) break;
    strcat(Page, line);
    if (cgi_next_item(&position) != 0) break;
  }
  strcat(Page, "</BODY></HTML>");
  cgi_answer(CgiRequest, Page, strlen(Page), CGI_DATA_HTML);
}

int main() {
  if (cgi_install(&entry, PageName, CGI_METHOD_POST, form_func) == CGI_ERROR) {
    printf("Installing CGI function %s failed\n", PageName);
    return 1;
  }
  printf("form16 installed\n");
  for (;;) task_wait(1000);
}
