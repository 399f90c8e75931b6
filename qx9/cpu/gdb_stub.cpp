/*
 * Serves a debugger's requests while the program is stopped, and decides how it goes on. stopped
 * reports the stop over link_, then loops: receive a packet, let answer dispatch on its first
 * letter or its name, send the reply, until a reply carries a Resume. Registers and memory are
 * reached through target_, while points_ is the stub's own list of breakpoints and watchpoints,
 * handed whole to target_. last_stop_ is set first, since both the stop report and the '?' request
 * are built from it. When the client is lost or detaches, let_go clears the points and the program
 * runs on.
 */
#include "qx9/cpu/gdb_stub.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qx9 {
namespace {

// What the stub tells gdb about itself; its packet size is the reader's bound.
constexpr std::string_view kSupported =
    "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+";
// kSupported spells the size out as hex text, so this keeps the text and the reader's limit from
// drifting apart.
static_assert(GdbPacketReader::kMaxPacketBytes == 0x4000);
// A memory read answers at most this many bytes at a time; gdb asks again for the rest.
constexpr std::uint32_t kMaxReadBytes = (GdbPacketReader::kMaxPacketBytes - 4) / 2;
// The FPU's eight 10-byte registers and eight 4-byte ones follow the sixteen.
constexpr int kFpuStacks = 8;
constexpr int kFpuStackBytes = 10;
constexpr int kFpuControls = 8;
constexpr int kAllRegisters = GdbTarget::kRegisters + kFpuStacks + kFpuControls;

// The order is the numbering: eax is 0 and each later register is one more, so eip is 8, cs 10,
// st0 16 and fctrl 24. The register replies rely on the same order and widths, so a change here
// must be made in read_registers and read_register too.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
<architecture>i8086</architecture>
<osabi>none</osabi>
<feature name="org.gnu.gdb.i386.core">
<flags id="i386_eflags" size="4">
<field name="CF" start="0" end="0"/>
<field name="" start="1" end="1"/>
<field name="PF" start="2" end="2"/>
<field name="AF" start="4" end="4"/>
<field name="ZF" start="6" end="6"/>
<field name="SF" start="7" end="7"/>
<field name="TF" start="8" end="8"/>
<field name="IF" start="9" end="9"/>
<field name="DF" start="10" end="10"/>
<field name="OF" start="11" end="11"/>
</flags>
<reg name="eax" bitsize="32" type="int32" regnum="0"/>
<reg name="ecx" bitsize="32" type="int32"/>
<reg name="edx" bitsize="32" type="int32"/>
<reg name="ebx" bitsize="32" type="int32"/>
<reg name="esp" bitsize="32" type="data_ptr"/>
<reg name="ebp" bitsize="32" type="data_ptr"/>
<reg name="esi" bitsize="32" type="int32"/>
<reg name="edi" bitsize="32" type="int32"/>
<reg name="eip" bitsize="32" type="code_ptr"/>
<reg name="eflags" bitsize="32" type="i386_eflags"/>
<reg name="cs" bitsize="32" type="int32"/>
<reg name="ss" bitsize="32" type="int32"/>
<reg name="ds" bitsize="32" type="int32"/>
<reg name="es" bitsize="32" type="int32"/>
<reg name="fs" bitsize="32" type="int32"/>
<reg name="gs" bitsize="32" type="int32"/>
<reg name="st0" bitsize="80" type="i387_ext"/>
<reg name="st1" bitsize="80" type="i387_ext"/>
<reg name="st2" bitsize="80" type="i387_ext"/>
<reg name="st3" bitsize="80" type="i387_ext"/>
<reg name="st4" bitsize="80" type="i387_ext"/>
<reg name="st5" bitsize="80" type="i387_ext"/>
<reg name="st6" bitsize="80" type="i387_ext"/>
<reg name="st7" bitsize="80" type="i387_ext"/>
<reg name="fctrl" bitsize="32" type="int" group="float"/>
<reg name="fstat" bitsize="32" type="int" group="float"/>
<reg name="ftag" bitsize="32" type="int" group="float"/>
<reg name="fiseg" bitsize="32" type="int" group="float"/>
<reg name="fioff" bitsize="32" type="int" group="float"/>
<reg name="foseg" bitsize="32" type="int" group="float"/>
<reg name="fooff" bitsize="32" type="int" group="float"/>
<reg name="fop" bitsize="32" type="int" group="float"/>
</feature>
</target>
)";

constexpr std::string_view kError = "E01";
constexpr std::string_view kOk = "OK";

// Little-endian hex of a register's value.
std::string register_hex(std::uint32_t value) {
  const std::array<std::byte, 4> bytes = {std::byte(value), std::byte(value >> 8), std::byte(value >> 16),
                                          std::byte(value >> 24)};
  return to_hex(bytes);
}

// Takes exactly eight digits and gives nothing for any other count. The bytes are read from the
// last to the first, so "34120000" becomes 0x1234.
std::optional<std::uint32_t> register_value(std::string_view hex) {
  const std::optional<std::string> bytes = from_hex(hex);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>((*bytes)[static_cast<std::size_t>(i)]);
  return value;
}

// "ADDR,LENGTH" at the start of a request, and what follows a ':' if anything.
struct Range {
  std::uint32_t address;
  std::uint32_t length;
  std::string_view rest;
};
std::optional<Range> parse_range(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // The first colon after the comma ends the length, so later colons in binary data stay part of
  // rest. "100,2:abcd" gives address 0x100, length 2 and rest "abcd".
  const std::size_t colon = text.find(':', comma);
  const std::optional<std::uint32_t> address = parse_hex(text.substr(0, comma));
  const std::optional<std::uint32_t> length =
      parse_hex(text.substr(comma + 1, colon == std::string_view::npos ? std::string_view::npos : colon - comma - 1));
  if (!address || !length) return std::nullopt;
  return Range{*address, *length, colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1)};
}

// Compares by subtraction because address + length can wrap: 0xffffffff + 2 is 1 in 32 bits. An
// address equal to size fails even with length 0.
bool within(std::uint32_t address, std::uint32_t length, std::uint32_t size) {
  return address < size && length <= size - address;
}

std::string_view watch_word(DebugPoint::Kind kind) {
  switch (kind) {
    case DebugPoint::Kind::kRead: return "rwatch";
    case DebugPoint::Kind::kAccess: return "awatch";
    case DebugPoint::Kind::kWrite:
    case DebugPoint::Kind::kBreak: break;
  }
  return "watch";
}

}  // namespace

// Returns how the program is to go on. A client that has only just connected gets no report here,
// as it asks for one with '?'; one already connected gets it at once, as the answer to its last
// resume request.
GdbStub::Resume GdbStub::stopped(const GdbStop& why, bool wait_for_client) {
  last_stop_ = why;
  if (!link_.connected()) {
    // Without a client the program is held only if the caller wants to wait or a new connection is
    // already pending.
    if (!wait_for_client && !link_.stop_requested()) return Resume::kContinue;
    link_.accept_client();
  } else if (!link_.send(stop_reply())) {
    let_go();
    return Resume::kContinue;
  }
  while (std::optional<std::string> packet = link_.receive()) {
    Reply reply = answer(*packet);
    if (reply.resume == Resume::kKill) {
      // vKill expects its OK before the connection closes; 'k' has no text and gets no reply.
      if (!reply.text.empty()) link_.send(reply.text);
      let_go();
      return Resume::kKill;
    }
    // A resume request gets no reply of its own; the next stop report answers it. After 'D' the
    // client is already gone.
    if (reply.resume) return *reply.resume;
    if (!link_.send(reply.text)) break;
  }
  let_go();
  return Resume::kContinue;
}

void GdbStub::exited(int exit_value) {
  if (!link_.connected()) return;
  // Two digits have room for the low byte only: 3 gives "W03", 256 gives "W00" and -1 gives "Wff".
  link_.send_last(fmt::format("W{:02x}", static_cast<unsigned>(exit_value) & 0xFF));
  let_go();
}

// Points belong to the client that set them; with nobody left to remove them, they are taken out
// of target_ too.
void GdbStub::let_go() {
  link_.drop_client();
  points_.clear();
  target_.set_points(points_);
}

// With signal value 5 and a write watch hit at 0x1234 the report is "T05watch:1234;thread:1;".
std::string GdbStub::stop_reply() const {
  std::string reply = fmt::format("T{:02x}", static_cast<int>(last_stop_.signal));
  if (last_stop_.watch) reply += fmt::format("{}:{:x};", watch_word(last_stop_.watch->kind), last_stop_.watched_address);
  if (last_stop_.breakpoint) reply += "swbreak:;";
  return reply + "thread:1;";
}

GdbStub::Reply GdbStub::answer(std::string_view packet) {
  if (packet.empty()) return {};
  const std::string_view rest = packet.substr(1);
  switch (packet[0]) {
    case '?': return {stop_reply(), std::nullopt};
    case 'g': return {read_registers(), std::nullopt};
    case 'G': return {write_registers(rest), std::nullopt};
    case 'p': return {read_register(rest), std::nullopt};
    case 'P': return {write_register(rest), std::nullopt};
    case 'm': return {read_memory(rest), std::nullopt};
    case 'M': return {write_memory(rest, false), std::nullopt};
    case 'X': return {write_memory(rest, true), std::nullopt};
    case 'Z': return {change_point(rest, true), std::nullopt};
    case 'z': return {change_point(rest, false), std::nullopt};
    case 'c': return {{}, resume_at(rest, Resume::kContinue)};
    case 's': return {{}, resume_at(rest, Resume::kStep)};
    // A signal cannot be handed to a DOS program: these resume without one.
    case 'C': return {{}, Resume::kContinue};
    case 'S': return {{}, Resume::kStep};
    case 'H':
    case 'T': return {std::string(kOk), std::nullopt};
    case 'D':
      // The OK has to go out before let_go closes the connection.
      link_.send(kOk);
      let_go();
      return {{}, Resume::kContinue};
    case 'k': return {{}, Resume::kKill};
    default: break;
  }
  // Names starting with 'q' or 'v' match no case above and are told apart by their full text; 20
  // and 6 below are the lengths of the prefixes cut off.
  if (packet.starts_with("qSupported")) return {std::string(kSupported), std::nullopt};
  if (packet.starts_with("qXfer:features:read:")) return {features(packet.substr(20)), std::nullopt};
  // Tells gdb that it attached to a running program, so on quitting it detaches instead of killing
  // it.
  if (packet == "qAttached") return {"1", std::nullopt};
  if (packet == "qC") return {"QC1", std::nullopt};
  if (packet == "qfThreadInfo") return {"m1", std::nullopt};
  if (packet == "qsThreadInfo") return {"l", std::nullopt};
  if (packet == "vCont?") return {"vCont;c;C;s;S", std::nullopt};
  if (packet.starts_with("vCont;")) return resume_vcont(packet.substr(6));
  if (packet.starts_with("vKill")) return {std::string(kOk), Resume::kKill};
  return {};  // not supported: the empty reply
}

std::string GdbStub::read_registers() {
  std::string hex;
  for (int i = 0; i < GdbTarget::kRegisters; ++i) hex += register_hex(target_.read_register(static_cast<GdbRegister>(i)));
  // The FPU registers read as zero: (8 * 10 + 8 * 4) * 2 = 224 digits after the 128 of the
  // sixteen, 352 in all.
  hex.append((kFpuStacks * kFpuStackBytes + kFpuControls * 4) * 2, '0');
  return hex;
}

std::string GdbStub::write_registers(std::string_view hex) {
  if (hex.size() < GdbTarget::kRegisters * 8) return std::string(kError);
  // All values are decoded before the first is written, so a bad digit leaves the registers as
  // they were. Digits past the first 128, the FPU's, are ignored.
  std::array<std::uint32_t, GdbTarget::kRegisters> values{};
  for (int i = 0; i < GdbTarget::kRegisters; ++i) {
    const std::optional<std::uint32_t> value = register_value(hex.substr(static_cast<std::size_t>(i) * 8, 8));
    if (!value) return std::string(kError);
    values[static_cast<std::size_t>(i)] = *value;
  }
  // The segments first: eip is linear, its offset taken against the new CS.
  for (const GdbRegister reg : {GdbRegister::kCs, GdbRegister::kSs, GdbRegister::kDs, GdbRegister::kEs,
                                GdbRegister::kFs, GdbRegister::kGs})
    target_.write_register(reg, values[static_cast<std::size_t>(reg)]);
  for (int i = 0; i <= static_cast<int>(GdbRegister::kEflags); ++i)
    target_.write_register(static_cast<GdbRegister>(i), values[static_cast<std::size_t>(i)]);
  return std::string(kOk);
}

std::string GdbStub::read_register(std::string_view number) {
  const std::optional<std::uint32_t> n = parse_hex(number);
  if (!n || *n >= kAllRegisters) return std::string(kError);
  if (*n < GdbTarget::kRegisters) return register_hex(target_.read_register(static_cast<GdbRegister>(*n)));
  // Numbers arrive in hex: "10" is 16, st0, answered with 20 zeros, and "18" is 24, fctrl,
  // answered with 8.
  return std::string(*n < GdbTarget::kRegisters + kFpuStacks ? kFpuStackBytes * 2 : 8, '0');
}

std::string GdbStub::write_register(std::string_view assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) return std::string(kError);
  const std::optional<std::uint32_t> n = parse_hex(assignment.substr(0, equals));
  const std::optional<std::uint32_t> value = register_value(assignment.substr(equals + 1));
  // The FPU is not there to be written.
  if (!n || !value || *n >= GdbTarget::kRegisters) return std::string(kError);
  target_.write_register(static_cast<GdbRegister>(*n), *value);
  return std::string(kOk);
}

std::string GdbStub::read_memory(std::string_view request) {
  const std::optional<Range> range = parse_range(request);
  if (!range || range->address >= target_.memory_bytes()) return std::string(kError);
  // A read running past the end of memory is answered short; one starting there was refused above,
  // which also keeps the subtraction from wrapping. kMaxReadBytes is (16384 - 4) / 2 = 8190, so
  // the hex and the four framing characters just fill a packet.
  const std::uint32_t length = std::min({range->length, target_.memory_bytes() - range->address, kMaxReadBytes});
  std::vector<std::byte> bytes(length);
  target_.read_memory(range->address, bytes);
  return to_hex(bytes);
}

std::string GdbStub::write_memory(std::string_view request, bool binary) {
  const std::optional<Range> range = parse_range(request);
  if (!range) return std::string(kError);
  const std::optional<std::string> data = binary ? unescape_binary(range->rest) : from_hex(range->rest);
  // The count must match before anything is written, so a packet with missing or surplus data
  // changes nothing.
  if (!data || data->size() != range->length) return std::string(kError);
  // Comes before the range test, which would refuse an address at the end of memory; gdb sends an
  // empty write to learn whether 'X' is supported.
  if (range->length == 0) return std::string(kOk);
  if (!within(range->address, range->length, target_.memory_bytes())) return std::string(kError);
  target_.write_memory(range->address,
                       std::span<const std::byte>(reinterpret_cast<const std::byte*>(data->data()), data->size()));
  return std::string(kOk);
}

std::string GdbStub::change_point(std::string_view request, bool insert) {
  // Indexed by the request's digit. 0 and 1, software and hardware breakpoints, are one kind here,
  // so setting both at an address makes one point, and removing either removes it.
  constexpr DebugPoint::Kind kKinds[] = {DebugPoint::Kind::kBreak, DebugPoint::Kind::kBreak, DebugPoint::Kind::kWrite,
                                         DebugPoint::Kind::kRead, DebugPoint::Kind::kAccess};
  if (request.size() < 2 || request[0] < '0' || request[0] > '4' || request[1] != ',') return {};
  const std::optional<Range> range = parse_range(request.substr(2));
  if (!range) return std::string(kError);
  DebugPoint point{kKinds[request[0] - '0'], range->address, range->length};
  // A breakpoint's length is the kind of instruction gdb would patch: one byte here.
  if (point.kind == DebugPoint::Kind::kBreak) point.length = 1;
  if (point.length == 0 || !within(point.address, point.length, target_.memory_bytes())) return std::string(kError);
  const auto found = std::find(points_.begin(), points_.end(), point);
  // Setting a point twice or removing one that is not there changes nothing and still answers OK,
  // so a repeated request does no harm.
  if (!insert) {
    if (found != points_.end()) points_.erase(found);
  } else if (found == points_.end()) {
    const bool is_break = point.kind == DebugPoint::Kind::kBreak;
    // Breakpoints and watchpoints have separate limits, so only points of the same sort are
    // counted.
    const auto same_sort = std::count_if(points_.begin(), points_.end(), [&](const DebugPoint& p) {
      return (p.kind == DebugPoint::Kind::kBreak) == is_break;
    });
    if (static_cast<std::size_t>(same_sort) >= (is_break ? kMaxBreakpoints : kMaxWatchpoints))
      return std::string(kError);
    points_.push_back(point);
  }
  target_.set_points(points_);
  return std::string(kOk);
}

std::string GdbStub::features(std::string_view request) const {
  // "target.xml:OFFSET,LENGTH"
  constexpr std::string_view kAnnex = "target.xml:";
  if (!request.starts_with(kAnnex)) return "E00";
  const std::optional<Range> range = parse_range(request.substr(kAnnex.size()));
  if (!range) return std::string(kError);
  if (range->address >= kTargetXml.size()) return "l";
  const std::string_view part = kTargetXml.substr(range->address, std::min(range->length, kMaxReadBytes));
  // 'm' says that more follows and 'l' that this is the last part; "target.xml:0,100" gives "m"
  // and the first 256 bytes.
  return (range->address + part.size() >= kTargetXml.size() ? "l" : "m") + std::string(part);
}

std::optional<GdbStub::Resume> GdbStub::resume_at(std::string_view address, Resume how) {
  if (!address.empty()) {
    if (const std::optional<std::uint32_t> at = parse_hex(address)) target_.write_register(GdbRegister::kEip, *at);
  }
  return how;
}

GdbStub::Reply GdbStub::resume_vcont(std::string_view actions) {
  // One thread: the first action is the one for it.
  const std::string_view first = actions.substr(0, actions.find(';'));
  if (first.empty()) return {std::string(kError), std::nullopt};
  // From "s:1;c" the part left is "s:1", a step. The thread after the colon and any signal after
  // 'C' or 'S' are not looked at.
  switch (first[0]) {
    case 'c':
    case 'C': return {{}, Resume::kContinue};
    case 's':
    case 'S': return {{}, Resume::kStep};
    default: return {std::string(kError), std::nullopt};
  }
}

}  // namespace qx9
