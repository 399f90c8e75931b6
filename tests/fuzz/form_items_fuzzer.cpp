// Functions 7 (get form item) and 8 (get next item) of the CGI service on arbitrary
// argument texts and destination blocks. Every block is its own heap allocation
// mapped as a segment of exactly its size, so a write past one is caught twice:
// by the segment table and by AddressSanitizer.
//
// Input: function (bit 0: 7 or 8), the text's placement, how many bytes of other
// items lie before the position, CX and BP words, the form item record's
// placement, then the name and the value buffer each as placement, size less one
// and offset; the rest is the text. A placement byte (mod 8) says writable (0-4),
// read-only (5), null (6) or stale, a block already given back (7); for the text,
// 1 also leaves out the NUL after it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/os/cgi_records.h"
#include "qx9/os/controller.h"
#include "qx9/os/native_executable.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace qx9::fuzz {
namespace {

constexpr unsigned char kUntouched = 0xEE;
// So that the text, the items around it and its NUL fit one segment.
constexpr std::size_t kMaxTextBytes = 60000;

enum class Placement { kWritable, kReadOnly, kNull, kStale };

Placement placement_of(std::uint8_t byte) {
  switch (byte % 8) {
    case 5: return Placement::kReadOnly;
    case 6: return Placement::kNull;
    case 7: return Placement::kStale;
    default: return Placement::kWritable;
  }
}

// A program that never runs: the CGI service's caller, with the controller's memory.
struct Caller {
  std::size_t said = 0;
  Controller controller{".", std::make_unique<TickClock>(), [this](std::string_view) { ++said; }};
  ProgramTask task{controller,
                   std::make_unique<NativeExecutable>("fuzz", nullptr, controller.segments(), controller.code()),
                   {},
                   [](std::string_view) {}};
};

Caller& caller() {
  static Caller caller;
  return caller;
}

// One block of the case, mapped for the length of the case.
class Block {
 public:
  Block(std::string bytes, Placement placement, std::uint16_t offset)
      : bytes_(std::move(bytes)), host_(std::make_unique<unsigned char[]>(bytes_.size())) {
    SegmentTable& segments = caller().controller.segments();
    std::memcpy(host_.get(), bytes_.data(), bytes_.size());
    if (placement == Placement::kNull) return;
    const Access rights = placement == Placement::kReadOnly ? Access::kRead : Access::kWrite;
    selector_ = segments.map(host_.get(), bytes_.size(), rights, "fuzz block");
    address_ = {selector_, offset};
    if (placement == Placement::kStale) {
      segments.unmap(selector_);
      selector_ = 0;
    }
  }
  ~Block() {
    if (selector_ != 0) caller().controller.segments().unmap(selector_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  FarAddress address() const { return address_; }
  // The bytes as the block holds them now.
  std::string now() const { return std::string(reinterpret_cast<const char*>(host_.get()), bytes_.size()); }
  const std::string& before() const { return bytes_; }
  bool mapped() const { return selector_ != 0; }

 private:
  std::string bytes_;
  std::unique_ptr<unsigned char[]> host_;
  std::uint16_t selector_ = 0;
  FarAddress address_;
};

// A destination buffer: its size and where the far address points into it.
std::unique_ptr<Block> buffer(FuzzInput& input) {
  const Placement placement = placement_of(input.byte());
  const std::size_t size = std::size_t{input.byte()} + 1;
  const auto offset = static_cast<std::uint16_t>(input.byte() % size);
  return std::make_unique<Block>(std::string(size, static_cast<char>(kUntouched)), placement, offset);
}

// The browser's form encoding, decoded the long way, as the oracle.
std::string decoded(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto hex = [&](std::size_t at) { return std::isxdigit(static_cast<unsigned char>(encoded[at])) != 0; };
    if (encoded[i] == '+') {
      out += ' ';
    } else if (encoded[i] == '%' && encoded.size() - i >= 3 && hex(i + 1) && hex(i + 2)) {
      out += static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// What a buffer of `room` writable bytes from the address on must hold afterwards.
std::string filled(const Block& block, std::string_view encoded) {
  std::string want = block.before();
  const std::size_t offset = block.address().offset;
  const std::size_t room = want.size() - offset;
  const std::string text = decoded(encoded).substr(0, room - 1);
  want.replace(offset, text.size() + 1, text + '\0');
  return want;
}

// The text the service must find at the address: up to the first NUL inside the
// segment; nothing when there is none.
std::optional<std::string_view> text_at(const Block& block) {
  if (!block.mapped()) return std::nullopt;
  const std::string_view from = std::string_view(block.before()).substr(block.address().offset);
  const std::size_t nul = from.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return from.substr(0, nul);
}

bool writable(const Block& block) {
  // A read-only block keeps its host bytes, so its address still reads; the
  // service must see that it may not write there.
  return block.mapped() && caller().controller.segments().writable_bytes(block.address()) > 0;
}

// The form item record and its two buffers.
struct Destination {
  std::unique_ptr<Block> record, name, value;
};

Destination destination(FuzzInput& input) {
  const Placement record_placement = placement_of(input.byte());
  Destination made{nullptr, buffer(input), buffer(input)};
  const FormItem item{FarPtr<char>(made.name->address()), FarPtr<char>(made.value->address())};
  std::string record(sizeof item, '\0');
  std::memcpy(record.data(), &item, sizeof item);
  made.record = std::make_unique<Block>(record, record_placement, 0);
  return made;
}

void get_form_item(CpuState& cpu, const Block& text, const Destination& to) {
  const Block& record = *to.record;
  const Block& name = *to.name;
  const Block& value = *to.value;
  cpu.es = record.address().segment;
  cpu.di = record.address().offset;
  const CpuState before = cpu;
  const std::size_t said = caller().said;
  caller().controller.cgi().handle(cpu, caller().task);

  const auto found = text_at(text);
  const bool served = found && record.mapped() && writable(name) && writable(value);
  CpuState want = before;
  want.dx = served ? CGI_SUCCESS : CGI_ERROR;
  check(cpu == want, "get form item: registers other than DX changed, or DX {:#06x} (served: {})", cpu.dx, served);
  check(caller().said - said == (served ? 0u : 1u), "get form item: {} lines said, served: {}", caller().said - said,
        served);
  check(text.now() == text.before(), "get form item: the text changed");
  check(record.now() == record.before(), "get form item: the record changed");
  if (!served) {
    check(name.now() == name.before() && value.now() == value.before(), "get form item: refused, but wrote");
    return;
  }
  const std::string_view item_text = found->substr(0, found->find('&'));
  const std::size_t equals = item_text.find('=');
  const std::string_view name_text = item_text.substr(0, equals);
  const std::string_view value_text = equals == std::string_view::npos ? "" : item_text.substr(equals + 1);
  check(name.now() == filled(name, name_text), "get form item: name buffer holds the wrong bytes");
  check(value.now() == filled(value, value_text), "get form item: value buffer holds the wrong bytes");
}

void get_next_item(CpuState& cpu, const Block& text) {
  const CpuState before = cpu;
  const std::size_t said = caller().said;
  caller().controller.cgi().handle(cpu, caller().task);

  const auto found = text_at(text);
  const std::size_t ampersand = found ? found->find('&') : std::string_view::npos;
  const bool next = ampersand != std::string_view::npos && ampersand + 1 < found->size();
  CpuState want = before;
  want.dx = next ? CGI_SUCCESS : CGI_ERROR;
  // A refused call (no text at the position) leaves ES:DI alone.
  if (found) {
    want.es = next ? before.bx : 0;
    want.di = next ? static_cast<std::uint16_t>(before.si + ampersand + 1) : 0;
  }
  check(cpu == want, "get next item: ES:DI {:04X}:{:04X} DX {:#06x}, want {:04X}:{:04X} DX {:#06x}", cpu.es, cpu.di,
        cpu.dx, want.es, want.di, want.dx);
  check(!next || cpu.di < before.si + found->size(), "get next item: position past the text");
  check(caller().said - said == (found ? 0u : 1u), "get next item: {} lines said", caller().said - said);
  check(text.now() == text.before(), "get next item: the text changed");
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  using namespace qx9::fuzz;
  FuzzInput input(data, size);
  const std::uint8_t function = input.byte() & 1 ? CGI_GET_NEXT_ITEM : CGI_GET_FORM_ITEM;
  const std::uint8_t text_placement = input.byte();
  const std::size_t prefix = input.byte();
  CpuState cpu;
  cpu.cx = input.word();
  cpu.bp = input.word();
  const Destination to = destination(input);

  // Items before the position and after the NUL, so reading outside the text shows.
  std::string segment(prefix, '&');
  for (std::size_t i = 1; i < prefix; i += 2) segment[i] = '=';
  segment += input.bytes(kMaxTextBytes);
  if (text_placement % 8 != 1) segment += std::string("\0&x=y", 5);
  if (segment.empty()) segment = "&";
  const Block text(segment, placement_of(text_placement), static_cast<std::uint16_t>(prefix));

  cpu.ax = static_cast<std::uint16_t>(function << 8);
  cpu.bx = text.address().segment;
  cpu.si = text.address().offset;
  if (function == CGI_GET_FORM_ITEM) {
    get_form_item(cpu, text, to);
  } else {
    get_next_item(cpu, text);
  }
  return 0;
}
