/* A console program: one line, one line per argument, exit value 7. Its C
   library writes each "\n" as CR LF, as DOS compilers do. */
#include <stdio.h>

int main(int argc, char **argv) {
  int i;
  printf("Hello from a 16-bit program\n");
  for (i = 1; i < argc; ++i) printf("argument %d: %s\n", i, argv[i]);
  return 7;
}
