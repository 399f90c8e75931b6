/* A board program: a greeting on the ZENTA board's LCD, latch 0x101 set, and
   the end. */
#include <stdio.h>

#include "qx9.h"

#define LATCH_1 0x101

int main() {
  lcd_init();
  lcd_write(5, 0, "Hello");
  lcd_write(2, 1, "from the QX9");
  outportb(LATCH_1, 0xA5);
  printf("LCD written\n");
  return 0;
}
