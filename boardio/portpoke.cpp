// portpoke: writes the byte given on the command line to port 0x102 and reads the
// port back at once. On the ZENTA board that is the LCD's command register, so
// the byte read is the display's status.
#include <cstdint>

#include "qx9/runtime/dos.h"
#include "qx9/runtime/program_registry.h"

namespace {

constexpr std::uint16_t kTestPort = 0x102;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [+|-] decimal digits, or [+|-] '$' hexadecimal digits, and nothing after them;
// a decimal number within the signed 32-bit range, a hexadecimal one below 2^32
// taken as signed 32-bit. Anything else is 0.
std::int32_t convert(const char* text) {
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const bool hexadecimal = *text == '$';
  if (hexadecimal) ++text;
  const std::uint64_t base = hexadecimal ? 16 : 10;
  const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  if (*text == '\0') return 0;
  std::uint64_t magnitude = 0;
  for (; *text != '\0'; ++text) {
    const int digit = digit_value(*text);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) return 0;
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) return 0;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

int portpoke_main(int argc, char* argv[]) {
  cprintf("Test IO\r\n");
  if (argc < 2) {
    cprintf("Usage : PORTPOKE <byte>\r\n");
    return 0;
  }
  std::int16_t value = static_cast<std::int16_t>(convert(argv[1]));
  cprintf("Sending %d\r\n", value);
  outportb(kTestPort, static_cast<std::uint8_t>(value));
  value = inportb(kTestPort);
  cprintf("Input value = %d\r\n", value);
  return 0;
}

QX9_PROGRAM(portpoke, portpoke_main, kConsole);
