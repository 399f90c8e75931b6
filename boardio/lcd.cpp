#include "boardio/lcd.h"

#include "qx9/runtime/dos.h"

namespace {

constexpr std::uint16_t kLcdCommandPort = 0x102;  // write: command, read: status
constexpr std::uint16_t kLcdDataPort = 0x103;
constexpr std::uint8_t kBusyFlag = 0x80;

constexpr std::uint8_t kSetDisplayAddress = 0x80;
constexpr std::uint8_t kLine1Address = 0x40;
constexpr std::uint8_t kColumnMask = 0x1F;

// Function set 8-bit/2 lines/5x8, display on, entry mode increment, clear.
constexpr std::uint8_t kInitCommands[] = {0x38, 0x0C, 0x06, 0x01};

// False when the module stayed busy for kMaxBusyPolls reads.
bool wait_ready() {
  for (unsigned long polls = 0; polls < kMaxBusyPolls; ++polls) {
    if (!(inportb(kLcdCommandPort) & kBusyFlag)) return true;
  }
  return false;
}

bool put(std::uint16_t port, std::uint8_t value) {
  outportb(port, value);
  return wait_ready();
}

}  // namespace

void lcd_wait() { wait_ready(); }

// A dead module costs one bounded wait here, not one per command.
void lcd_init() {
  for (std::uint8_t command : kInitCommands) {
    if (!put(kLcdCommandPort, command)) return;
  }
}

// A dead module costs one bounded wait per call, not one per character, so a CGI
// function that writes to it still answers.
void lcd_write(std::uint8_t x, std::uint8_t y, const char* text) {
  const auto address = static_cast<std::uint8_t>(kSetDisplayAddress | (y & 1) * kLine1Address | (x & kColumnMask));
  if (!put(kLcdCommandPort, address)) return;
  for (; *text != '\0'; ++text) {
    if (!put(kLcdDataPort, static_cast<std::uint8_t>(*text))) return;
  }
}
