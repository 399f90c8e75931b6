// portpoke: writes the byte given on the command line to port 0x102 and reads the
// port back at once. On the ZENTA board that is the LCD's command register, so
// the byte read is the display's status.
#include <cstdint>

#include "boardio/portpoke_number.h"
#include "qx9/runtime/dos.h"
#include "qx9/runtime/program_registry.h"

namespace {

constexpr std::uint16_t kTestPort = 0x102;

}  // namespace

int portpoke_main(int argc, char* argv[]) {
  cprintf("Test IO\r\n");
  if (argc < 2) {
    cprintf("Usage : PORTPOKE <byte>\r\n");
    return 0;
  }
  std::int16_t value = static_cast<std::int16_t>(portpoke::convert(argv[1]));
  cprintf("Sending %d\r\n", value);
  outportb(kTestPort, static_cast<std::uint8_t>(value));
  value = inportb(kTestPort);
  cprintf("Input value = %d\r\n", value);
  return 0;
}

QX9_PROGRAM(portpoke, portpoke_main, kConsole);
