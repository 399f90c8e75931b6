/* A console program: a greeting, its arguments, and the web server's main page
   and root directory, far texts the CGI service hands out; its exit value is
   the number of its arguments. bcc's C library writes each "\n" as CR LF, as
   DOS compilers do. */
#include <stdio.h>

#include "qx9.h"

int main(int argc, char **argv) {
  char text[64];
  int i;
  printf("Hello from the QX9\n");
  for (i = 1; i < argc; ++i) printf("argument %d: %s\n", i, argv[i]);
  far_text(text, sizeof text, cgi_main_page());
  printf("main page: %s\n", text);
  far_text(text, sizeof text, cgi_root_dir());
  printf("root directory: %s\n", text);
  return argc - 1;
}
