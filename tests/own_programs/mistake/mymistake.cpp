// A program of a user's own with a mistake the simulator catches: it fills its
// 8-byte buffer through the buffer's far address one byte too far.
#include <cstddef>

#include "qx9/runtime/dos.h"
#include "qx9/runtime/program_registry.h"

namespace {

char Buffer[8];

int mymistake_main(int, char*[]) {
  const FarPtr<char> buffer = MK_FP(Buffer);
  cprintf("Filling the buffer\r\n");
  for (std::ptrdiff_t i = 0; i <= 8; ++i) buffer[i] = 'x';
  cprintf("Filled\r\n");
  return 0;
}

}  // namespace

QX9_PROGRAM(mymistake, mymistake_main, kConsole);
