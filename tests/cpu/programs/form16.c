/* A form program: POST "form16" answers a page that lists every posted item, read
   with get form item (7) and get next item (8). */
#include <stdio.h>
#include <string.h>

#include "cgi16.h"

static char PageName[] = "form16";
static struct cgi_entry entry;
static char Page[1024];
static char Name[50];
static char Value[250];
/* A FormItem: far addresses of the name and value buffers. */
static unsigned Item[4];

static void form_func(unsigned record, unsigned segment) {
  unsigned position_segment = field_segment(segment, record, REC_ARGUMENTS);
  unsigned position_offset = field_offset(segment, record, REC_ARGUMENTS);
  char line[320];

  Item[0] = (unsigned)Name;
  Item[1] = data_segment();
  Item[2] = (unsigned)Value;
  Item[3] = data_segment();
  strcpy(Page, "<HTML><BODY>");
  for (;;) {
    if (cgi16_form_item(position_segment, position_offset, data_segment(), (unsigned)Item) != 0) break;
    sprintf(line, "[%s]=[%s]<BR>", Name, Value);
    if (strlen(Page) + strlen(line) + 20 > sizeof Page) break;
    strcat(Page, line);
    if (cgi16_next_item(&position_segment, &position_offset) != 0) break;
  }
  strcat(Page, "</BODY></HTML>");
  answer_page(segment, record, Page);
}

int main() {
  cgi16_init();
  cgi16_stack_function = form_func;
  cgi16_stack_entry(&entry, PageName, CGI_METHOD_POST);
  if (cgi16_service(CGI_INSTALL, data_segment(), (unsigned)&entry) == -1) {
    printf("Installing CGI function %s failed\n", PageName);
    return 1;
  }
  printf("form16 installed\n");
  for (;;) task_wait(1000);
}
