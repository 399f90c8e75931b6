/* A CGI page with a form: GET "guestbook" answers the form, POST "guestbook"
   the items it posted. The GET function is stack-style, the POST one
   register-style, to show both; 300 passes of the service loop, then the
   path's removal takes both and the program ends. */
#include <stdio.h>
#include <string.h>

#include "qx9.h"

static char PageName[] = "guestbook";
static char FormPage[] =
    "<HTML><BODY><FORM METHOD=POST ACTION=\"/guestbook\">"
    "Name <INPUT NAME=\"Name\"> Message <INPUT NAME=\"Message\"> <INPUT TYPE=SUBMIT VALUE=\"Sign\">"
    "</FORM></BODY></HTML>";
static char PageHead[] = "<HTML><BODY><H1>Signed</H1>";
static char PageTail[] = "</BODY></HTML>";

static CGI_Entry FormEntry;
static CGI_Entry SignEntry;
static char Page[1024];
static char Name[50];
static char Value[250];
static unsigned long MainLoopCounter;

static void form_func(rpCgiPtr CgiRequest) {
  cgi_answer(CgiRequest, FormPage, strlen(FormPage), CGI_DATA_HTML);
}

/* One line per posted item, as long as the page has room. */
static void add_item(char *name, char *value) {
  char line[320];
  sprintf(line, "<P>%s: %s</P>", name, value);
  if (strlen(Page) + strlen(line) + sizeof PageTail <= sizeof Page) strcat(Page, line);
}

static void sign_func(rpCgiPtr CgiRequest) {
  far_ptr position;
  strcpy(Page, PageHead);
  position = cgi_arguments(CgiRequest);
  if (cgi_arguments_length(CgiRequest) != 0) {
    do {
      cgi_form_item(position, Name, Value);
      add_item(Name, Value);
    } while (cgi_next_item(&position) == 0);
  }
  strcat(Page, PageTail);
  cgi_answer(CgiRequest, Page, strlen(Page), CGI_DATA_HTML);
}

int main() {
  printf("\nInstalling guestbook\n");
  if (cgi_install(&FormEntry, PageName, CGI_METHOD_GET, form_func) != 0 ||
      cgi_install_register(&SignEntry, PageName, CGI_METHOD_POST, sign_func) != 0) {
    printf("\nInstalling CGI function %s failed --> exit program\n", PageName);
    return 1;
  }
  while (MainLoopCounter < 300) {
    ++MainLoopCounter;
    task_wait(1000);
  }
  if (cgi_delete(PageName) != 0) {
    printf("\nRemoving %s failed\n", PageName);
    return 1;
  }
  printf("\nExit program\n");
  return 0;
}
