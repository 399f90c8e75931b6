/* The HD44780 LCD on the ZENTA board. A byte written while the module is busy
   is lost, so every byte is followed by a wait until the busy flag reads 0:
   polled without a bound, as the module always clears it. */
#include "qx9.h"

#define FUNCTION_SET_8BIT_2LINES 0x38
#define DISPLAY_ON 0x0C
#define ENTRY_INCREMENT 0x06
#define CLEAR 0x01
#define SET_DDRAM_ADDRESS 0x80

void lcd_wait(void) {
  while (inportb(LCD_COMMAND_PORT) & LCD_BUSY_FLAG) {
  }
}

void lcd_command(unsigned char command) {
  outportb(LCD_COMMAND_PORT, command);
  lcd_wait();
}

void lcd_init(void) {
  lcd_command(FUNCTION_SET_8BIT_2LINES);
  lcd_command(DISPLAY_ON);
  lcd_command(ENTRY_INCREMENT);
  lcd_command(CLEAR);
}

/* Column x of line y, both reduced as the module's two 40-byte lines are
   addressed: x modulo 32, y modulo 2. */
void lcd_write(unsigned char x, unsigned char y, char *text) {
  lcd_command((unsigned char)(SET_DDRAM_ADDRESS | (y & 1) << 6 | (x & 0x1F)));
  while (*text != 0) {
    outportb(LCD_DATA_PORT, (unsigned char)*text++);
    lcd_wait();
  }
}
