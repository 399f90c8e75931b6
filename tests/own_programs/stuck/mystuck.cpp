// A program of a user's own that nothing can stop: its CGI function "stuck"
// loops without end and without a service call, as native code may. Its main
// routine serves for a day, writing latch 0x101 once first.
#include <cstring>

#include "cgi/CGIAPI.h"
#include "qx9/runtime/dos.h"
#include "qx9/runtime/program_registry.h"

namespace {

CGI_Entry Entry;
volatile unsigned long Rounds;

void Stuck_Func(rpCgiPtr) {
  for (;;) Rounds = Rounds + 1;
}

int mystuck_main(int, char*[]) {
  outportb(0x101, 0x5A);
  Entry.PathPtr = MK_FP("stuck");
  Entry.method = CGI_METHOD_GET;
  Entry.CgiFuncPtr = FP_CODE(Stuck_Func);
  if (CGI_Install(MK_FP(Entry)) != 0) return 1;
  cprintf("mystuck serving\r\n");
  for (int pass = 0; pass < 86400; ++pass) {
    REGS regs{};
    regs.h.ah = TASK_WAIT;
    regs.x.bx = 1000;
    int86(TASK_SERVICE_INT, &regs, &regs);
  }
  CGI_Delete(Entry.PathPtr);
  return 0;
}

}  // namespace

QX9_PROGRAM(mystuck, mystuck_main, kWeb);
