/*
 * Turns one recorded BIOS call into a line of trace text. The interrupt number picks the video,
 * keyboard or clock table, which reads the request from the registers before the call and the
 * answer from those after it, and gives both back as phrases. The first phrase goes behind the
 * function number, the second to end_line, which completes the line. A function missing from its
 * table yields empty phrases, so the line keeps just its numbers ahead of what end_line adds.
 */
#include "qx9/cpu/bios_call_description.h"

#include <fmt/format.h>

#include "qx9/cpu/guest_bios.h"
#include "qx9/dos/call_words.h"
#include "qx9/dos/dos_call.h"

namespace qx9 {
namespace {

using namespace call_words;

// Bit 6 of FLAGS, in which the keyboard status functions give their answer.
constexpr std::uint16_t kZeroFlag = 0x0040;

struct Words {
  std::string what, answer;
};

// Two BCD digits, as the clock gives them.
std::string bcd(std::uint8_t value) { return fmt::format("{:02X}", value); }

Words video_words(const TracedCall& call) {
  const CpuState& in = call.before;
  const CpuState& out = call.after;
  switch (in.ah()) {
    case 0x00: return {"set video mode " + hex(in.al()), "ok"};
    case 0x02: return {fmt::format("set cursor row {} column {}", high_byte(in.dx), low_byte(in.dx)), "ok"};
    case 0x03: return {"get cursor", fmt::format("row {} column {}", high_byte(out.dx), low_byte(out.dx))};
    case 0x0E: return {"teletype " + character(in.al()), "ok"};
    case 0x0F: return {"get video mode", fmt::format("mode {}, {} columns", hex(out.al()), out.ah())};
    default: return {};
  }
}

Words keyboard_words(const TracedCall& call) {
  const CpuState& out = call.after;
  switch (call.before.ah()) {
    case 0x00:
    case 0x10: return {"read key", character(out.al())};
    case 0x01:
    // A set zero flag means no key is waiting, and AL is then not shown as one.
    case 0x11: return {"key status", (out.flags & kZeroFlag) != 0 ? "no key" : "key " + character(out.al())};
    case 0x02: return {"shift flags", hex(out.al())};
    default: return {};
  }
}

Words clock_words(const TracedCall& call) {
  const CpuState& out = call.after;
  switch (call.before.ah()) {
    // CX is the high word: CX 0018h and DX 00B0h give 1573040 ticks.
    case 0x00: return {"get ticks", fmt::format("{} ticks since midnight", std::uint32_t{out.cx} << 16 | out.dx)};
    case 0x02:
      return {"get clock time", bcd(high_byte(out.cx)) + ":" + bcd(low_byte(out.cx)) + ":" + bcd(high_byte(out.dx))};
    case 0x04:
      // BCD digits print correctly as hex: CX 2024h and DX 0315h give "2024-03-15".
      return {"get clock date", bcd(high_byte(out.cx)) + bcd(low_byte(out.cx)) + "-" + bcd(high_byte(out.dx)) + "-" +
                                    bcd(low_byte(out.dx))};
    default: return {};
  }
}

}  // namespace

void describe_bios_call(const TracedCall& call, std::string& line) {
  line += "int " + hex(call.interrupt);
  // This interrupt and the memory size one take no function number, so both leave before AH is
  // printed.
  if (call.interrupt == kEquipmentInterrupt)
    return end_line(line += " equipment", call, hex(call.after.ax, 4), "returns at once");
  if (call.interrupt == kMemorySizeInterrupt)
    return end_line(line += " memory size", call, fmt::format("{} KiB", call.after.ax), "returns at once");
  line += " " + hex(call.before.ah());
  Words words;
  // A refused call gets no phrases even if a table knows its function, so leftover registers are
  // not shown as an answer.
  if (call.end != CallEnd::kRefused) {
    switch (call.interrupt) {
      case kVideoInterrupt: words = video_words(call); break;
      case kKeyboardInterrupt: words = keyboard_words(call); break;
      case kClockInterrupt: words = clock_words(call); break;
      default: break;
    }
  }
  if (!words.what.empty()) line += " " + words.what;
  end_line(line, call, words.answer, "returns at once");
}

}  // namespace qx9
