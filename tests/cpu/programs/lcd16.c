/* A board program: writes a line on the ZENTA board's LCD, waiting on the busy
   flag before every instruction, sets latch 0x101, and ends. */
#include <stdio.h>

#define LCD_COMMAND 0x102
#define LCD_DATA 0x103
#define LATCH 0x101
#define BUSY_FLAG 0x80

unsigned char inb();
void outb();

#asm
  .text
export _inb
_inb:
  push bp
  mov bp,sp
  mov dx,[bp+4]
  in al,dx
  xor ah,ah
  pop bp
  ret
export _outb
_outb:
  push bp
  mov bp,sp
  mov dx,[bp+4]
  mov al,[bp+6]
  out dx,al
  pop bp
  ret
#endasm

static void put(unsigned port, unsigned char value) {
  while (inb(LCD_COMMAND) & BUSY_FLAG) {
  }
  outb(port, value);
}

static char Text[] = "16-bit LCD";
/* Function set 8-bit/2 lines, display on, entry mode increment, clear. */
static unsigned char Init[] = {0x38, 0x0C, 0x06, 0x01};

int main() {
  unsigned i;
  for (i = 0; i < sizeof Init; ++i) put(LCD_COMMAND, Init[i]);
  for (i = 0; Text[i] != 0; ++i) put(LCD_DATA, (unsigned char)Text[i]);
  outb(LATCH, 0x5A);
  printf("lcd16 done\n");
  return 0;
}
