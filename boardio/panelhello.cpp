// panelhello: initialises the ZENTA board's LCD and writes a two-line greeting.
// It carries its own form of the display driver: 16-bit column and line, counted
// texts, and a busy wait before each address command as well as after it.
#include <cstdint>

#include "qx9/runtime/dos.h"
#include "qx9/runtime/program_registry.h"

namespace {

constexpr std::uint16_t kLcdCommandPort = 0x102;  // write: command, read: status
constexpr std::uint16_t kLcdDataPort = 0x103;
constexpr std::uint8_t kBusyFlag = 0x80;

// Far above the 1520 reads that the longest busy time (a clear) takes; a module
// that stays busy longer is dead or absent, and the tool goes on without it.
constexpr unsigned long kMaxBusyPolls = 100000;

// Counted texts: a length byte, then the characters.
const char Greeting[] = "\x05" "ZENTA";
const char Notice[] = "\x0C" "(c) Magazine";

void lcd_wait() {
  for (unsigned long polls = 0; polls < kMaxBusyPolls; ++polls) {
    if (!(inportb(kLcdCommandPort) & kBusyFlag)) return;
  }
}

void lcd_write(std::int16_t x, std::int16_t y, const char* text) {
  lcd_wait();
  outportb(kLcdCommandPort, static_cast<std::uint8_t>(0x80 | (y & 1) << 6 | (x & 0x1F)));
  lcd_wait();
  const auto length = static_cast<std::uint8_t>(text[0]);
  for (int i = 1; i <= length; ++i) {
    outportb(kLcdDataPort, static_cast<std::uint8_t>(text[i]));
    lcd_wait();
  }
}

}  // namespace

int panelhello_main(int, char*[]) {
  outportb(kLcdCommandPort, 0x38);  // 8-bit interface, two lines, 5x8 dots
  lcd_wait();
  outportb(kLcdCommandPort, 0x0C);  // display on, cursor and blink off
  lcd_wait();
  outportb(kLcdCommandPort, 0x06);  // increment, no display shift
  lcd_wait();
  outportb(kLcdCommandPort, 0x01);  // clear
  lcd_wait();
  lcd_write(5, 0, Greeting);
  lcd_write(2, 1, Notice);
  cprintf("Finished!\r\n");
  return 0;
}

QX9_PROGRAM(panelhello, panelhello_main, kConsole);
