// A program of a user's own, built from a folder of its own as the README's
// "Your own program" tells: it greets, counts its arguments and ends with 5.
#include "qx9/runtime/dos.h"
#include "qx9/runtime/program_registry.h"

namespace {

int mygreeting_main(int argc, char*[]) {
  cprintf("Hello from a program of my own, with %d argument(s)\r\n", argc - 1);
  return 5;
}

}  // namespace

QX9_PROGRAM(mygreeting, mygreeting_main, kConsole);
