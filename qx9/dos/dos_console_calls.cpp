// The console functions older than handles, over the program's console input:
// 01h, 06h, 07h, 08h, 0Ah, 0Bh, 0Ch (and 02h, 06h writing). Input is read as DOS
// reads a redirected standard input: 01h, 07h and 08h do not echo, 0Ah echoes the
// line it keeps and its CR.
#include <mutex>
#include <string_view>

#include "qx9/dos/dos_call.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kReadEcho = 0x01, kWrite = 0x02, kDirect = 0x06, kReadRaw = 0x07, kRead = 0x08;
constexpr std::uint8_t kReadLine = 0x0A, kStatus = 0x0B, kFlushThenRead = 0x0C;
constexpr std::uint8_t kDirectRead = 0xFF;
constexpr std::uint16_t kZeroFlag = 0x0040;
// What a read past the end of input gives: DOS's end-of-file mark.
constexpr std::uint8_t kEndOfInput = 0x1A;
constexpr char kCarriageReturn = '\r', kLineFeed = '\n', kBackspace = '\b', kBell = '\a';

void write_byte(const DosCall& call, char c) { write_standard_output(call.caller, std::string_view(&c, 1)); }

// The next byte of input. The program's other calls of DOS go on meanwhile, and
// the calls queued for it run: the wait holds nothing.
std::optional<std::uint8_t> take_input(const DosCall& call) {
  std::mutex& held = call.process().mutex;
  held.unlock();
  const struct Relock {
    std::mutex& mutex;
    ~Relock() { mutex.lock(); }
  } relock{held};
  return call.process().input->take(call.caller);
}

std::uint8_t read_byte(const DosCall& call) { return take_input(call).value_or(kEndOfInput); }

// 0Ah: DS:DX holds the room (with the CR), then the count, then the line. At a
// terminal, which echoes the line itself, LF ends it too, as in input that has
// had no CR.
void read_line(const DosCall& call) {
  ConsoleInput& input = *call.process().input;
  const bool terminal = input.is_terminal();
  const auto echo = [&call, terminal](std::string_view bytes) {
    if (!terminal) write_standard_output(call.caller, bytes);
  };
  const FarAddress buffer{call.cpu.ds, call.cpu.dx};
  const auto room = call.memory().read<std::uint8_t>(buffer, "DOS line buffer");
  if (room == 0) return;
  std::byte* line = call.memory().bytes(buffer, std::size_t{2} + room, Access::kWrite, "DOS line buffer");
  std::uint8_t count = 0;
  for (;;) {
    const std::optional<std::uint8_t> byte = take_input(call);
    if (!byte || *byte == kCarriageReturn || (*byte == kLineFeed && input.ends_lines_at_lf())) break;
    if (*byte == kBackspace) {
      if (count > 0) {
        --count;
        echo("\b \b");
      }
      continue;
    }
    if (count + 1 >= room) {
      echo(std::string_view(&kBell, 1));
      continue;
    }
    line[2 + count++] = static_cast<std::byte>(*byte);
    echo(std::string_view(reinterpret_cast<const char*>(&line[2 + count - 1]), 1));
  }
  line[2 + count] = static_cast<std::byte>(kCarriageReturn);
  line[1] = static_cast<std::byte>(count);
  echo(std::string_view(&kCarriageReturn, 1));
}

bool serve(const DosCall& call, std::uint8_t function) {
  CpuState& cpu = call.cpu;
  switch (function) {
    case kReadEcho:
    case kReadRaw:
    case kRead: call.set_al(read_byte(call)); return true;
    case kWrite: write_byte(call, static_cast<char>(cpu.dx & 0xFF)); return true;
    case kDirect:
      if ((cpu.dx & 0xFF) == kDirectRead) {
        const std::optional<std::uint8_t> byte = call.process().input->peek();
        if (byte) {
          take_input(call);
          call.set_al(*byte);
          cpu.flags &= static_cast<std::uint16_t>(~kZeroFlag);
        } else {
          call.set_al(0);
          cpu.flags |= kZeroFlag;
        }
      } else {
        write_byte(call, static_cast<char>(cpu.dx & 0xFF));
        call.set_al(static_cast<std::uint8_t>(cpu.dx & 0xFF));
      }
      return true;
    case kReadLine: read_line(call); return true;
    case kStatus: call.set_al(call.process().input->peek() ? 0xFF : 0x00); return true;
    default: return false;
  }
}

}  // namespace

bool serve_console_call(const DosCall& call) {
  if (call.cpu.ah() != kFlushThenRead) return serve(call, call.cpu.ah());
  // Input that is a stream has no type-ahead to flush: only the read is made.
  const std::uint8_t function = call.cpu.al();
  if (function == kReadEcho || function == kDirect || function == kReadRaw || function == kRead ||
      function == kReadLine)
    return serve(call, function);
  call.set_al(0);
  return true;
}

void write_standard_output(DosCaller& caller, std::string_view bytes) {
  constexpr std::uint16_t kStandardOutput = 1;
  DosStream* stream = caller.dos().handles.find(kStandardOutput);
  if (stream == nullptr) return;
  if (const auto* file = std::get_if<std::shared_ptr<DosFile>>(stream)) {
    (*file)->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
  } else if (std::get<StandardDevice>(*stream) == StandardDevice::kConsole) {
    caller.write_console(bytes);
  }
}

std::size_t read_console(const DosCall& call, std::span<std::byte> into) {
  if (into.empty()) return 0;
  ConsoleInput& input = *call.process().input;
  const std::optional<std::uint8_t> first = take_input(call);
  if (!first) return 0;
  into[0] = static_cast<std::byte>(*first);
  std::size_t count = 1;
  while (count < into.size() && input.peek()) {
    const std::optional<std::uint8_t> next = take_input(call);
    if (!next) break;
    into[count++] = static_cast<std::byte>(*next);
  }
  return count;
}

}  // namespace qx9
