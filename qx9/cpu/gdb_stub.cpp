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
static_assert(GdbPacketReader::kMaxPacketBytes == 0x4000);
// A memory read answers at most this many bytes at a time; gdb asks again for the rest.
constexpr std::uint32_t kMaxReadBytes = (GdbPacketReader::kMaxPacketBytes - 4) / 2;
constexpr std::string_view kError = "E01";
constexpr std::string_view kOk = "OK";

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

GdbStub::Resume GdbStub::stopped(const GdbStop& why, bool wait_for_client) {
  last_stop_ = why;
  if (!link_.connected()) {
    // A stop the client that went away asked for: its points go with it.
    let_go();
    if (!wait_for_client && !link_.stop_requested()) return Resume::kContinue;
    link_.accept_client();
  } else if (!link_.send(stop_reply())) {
    let_go();
    return Resume::kContinue;
  }
  while (std::optional<std::string> packet = link_.receive()) {
    Reply reply = answer(*packet);
    if (reply.resume == Resume::kKill) {
      if (!reply.text.empty()) link_.send(reply.text);
      let_go();
      return Resume::kKill;
    }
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

bool GdbStub::stop_requested() {
  const bool had_client = link_.connected();
  // A client gone while the program ran is a stop too: there, outside the
  // core's run, its breakpoints and watchpoints go, or the program would stop
  // at them for nobody, and it runs on.
  return link_.stop_requested() || (had_client && !link_.connected());
}

void GdbStub::let_go() {
  link_.drop_client();
  if (points_.empty()) return;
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
    case 'g': return {registers_.read_all(), std::nullopt};
    case 'G': return {registers_.write_all(rest), std::nullopt};
    case 'p': return {registers_.read_one(rest), std::nullopt};
    case 'P': return {registers_.write_one(rest), std::nullopt};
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
      link_.send(kOk);
      let_go();
      return {{}, Resume::kContinue};
    case 'k': return {{}, Resume::kKill};
    default: break;
  }
  if (packet.starts_with("qSupported")) return {std::string(kSupported), std::nullopt};
  if (packet.starts_with("qXfer:features:read:")) return {features(packet.substr(20)), std::nullopt};
  if (packet == "qAttached") return {"1", std::nullopt};
  if (packet == "qC") return {"QC1", std::nullopt};
  if (packet == "qfThreadInfo") return {"m1", std::nullopt};
  if (packet == "qsThreadInfo") return {"l", std::nullopt};
  if (packet == "vCont?") return {"vCont;c;C;s;S", std::nullopt};
  if (packet.starts_with("vCont;")) return resume_vcont(packet.substr(6));
  if (packet.starts_with("vKill")) return {std::string(kOk), Resume::kKill};
  return {};  // not supported: the empty reply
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
  const std::string_view xml = GdbRegisters::target_xml();
  if (range->address >= xml.size()) return "l";
  const std::string_view part = xml.substr(range->address, std::min(range->length, kMaxReadBytes));
  return (range->address + part.size() >= xml.size() ? "l" : "m") + std::string(part);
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
