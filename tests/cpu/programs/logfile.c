/* A program as a developer writes one for the controller: it keeps a log file
   with fopen and fprintf, reads it back with fgets, removes what it no longer
   needs with unlink, and stamps its lines with time(). Exit value 6. */
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Whether the clock gives a time after the program was written (2024). */
static int clock_is_set(long now) { return now > 1704067200L; }

int main() {
  FILE *log;
  char line[80];
  long now = time((long *)0);
  int lines = 0;

  printf("clock %s\n", clock_is_set(now) ? "set" : "not set");

  log = fopen("LOG.TXT", "w");
  if (log == NULL) {
    printf("cannot create LOG.TXT\n");
    return 1;
  }
  fprintf(log, "started, clock %s\n", clock_is_set(now) ? "set" : "not set");
  fprintf(log, "%d readings\n", 3);
  fclose(log);

  log = fopen("LOG.TXT", "r");
  while (fgets(line, sizeof line, log) != NULL) {
    ++lines;
    printf("%d: %s", lines, line);
  }
  fclose(log);

  log = fopen("OLD.TXT", "w");
  fputs("stale\n", log);
  fclose(log);
  printf("unlink OLD.TXT: %d\n", unlink("OLD.TXT"));
  printf("unlink OLD.TXT again: %d\n", unlink("OLD.TXT"));
  printf("fopen NOSUCH.TXT: %s\n", fopen("NOSUCH.TXT", "r") == NULL ? "NULL" : "a file");

  log = fopen("DATA\\NOTES.TXT", "r");
  if (log != NULL && fgets(line, sizeof line, log) != NULL) printf("notes: %s", line);
  if (log != NULL) fclose(log);
  return 6;
}
