/* A board program: writes a line on the ZENTA board's LCD with the SDK's driver,
   which waits on the busy flag after every byte, sets latch 0x101, and ends. */
#include <stdio.h>

#include "qx9.h"

#define LATCH 0x101

int main() {
  lcd_init();
  lcd_write(0, 0, "16-bit LCD");
  outportb(LATCH, 0x5A);
  printf("lcd16 done\n");
  return 0;
}
