#include "qx9/cpu/gdb_registers.h"

#include <array>
#include <optional>
#include <span>

#include "qx9/cpu/gdb_packets.h"
#include "qx9/cpu/guest_layout.h"

namespace qx9 {
namespace {

// The FPU's eight 10-byte registers and eight 4-byte ones follow the sixteen.
constexpr int kFpuStacks = 8;
constexpr int kFpuStackBytes = 10;
constexpr int kFpuControls = 8;
constexpr int kAllRegisters = GdbTarget::kRegisters + kFpuStacks + kFpuControls;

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
<feature name="org.qx9.i8086.real-mode">
<reg name="ax" bitsize="16" type="uint16" regnum="32" group="real-mode"/>
<reg name="cx" bitsize="16" type="uint16" group="real-mode"/>
<reg name="dx" bitsize="16" type="uint16" group="real-mode"/>
<reg name="bx" bitsize="16" type="uint16" group="real-mode"/>
<reg name="sp" bitsize="16" type="uint16" group="real-mode"/>
<reg name="bp" bitsize="16" type="uint16" group="real-mode"/>
<reg name="si" bitsize="16" type="uint16" group="real-mode"/>
<reg name="di" bitsize="16" type="uint16" group="real-mode"/>
<reg name="al" bitsize="8" type="uint8" group="real-mode"/>
<reg name="cl" bitsize="8" type="uint8" group="real-mode"/>
<reg name="dl" bitsize="8" type="uint8" group="real-mode"/>
<reg name="bl" bitsize="8" type="uint8" group="real-mode"/>
<reg name="ah" bitsize="8" type="uint8" group="real-mode"/>
<reg name="ch" bitsize="8" type="uint8" group="real-mode"/>
<reg name="dh" bitsize="8" type="uint8" group="real-mode"/>
<reg name="bh" bitsize="8" type="uint8" group="real-mode"/>
<reg name="ip" bitsize="16" type="uint16" group="real-mode"/>
</feature>
</target>
)";


constexpr std::string_view kError = "E01";
constexpr std::string_view kOk = "OK";

// Little-endian hex of a register's value, and back.
std::string register_hex(std::uint32_t value, std::size_t size = 4) {
  const std::array<std::byte, 4> bytes = {std::byte(value), std::byte(value >> 8), std::byte(value >> 16),
                                          std::byte(value >> 24)};
  return to_hex(std::span(bytes).first(size));
}

std::optional<std::uint32_t> register_value(std::string_view hex, std::size_t size = 4) {
  const std::optional<std::string> bytes = from_hex(hex);
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>((*bytes)[i]);
  return value;
}

// Real mode's view, numbered after the FPU's: the eight words in i386's order,
// which is also that of eax..edi, then the eight bytes, then IP.
constexpr std::uint32_t kFirstWord = kAllRegisters;
constexpr std::uint32_t kFirstByte = kFirstWord + 8;
constexpr std::uint32_t kIp = kFirstByte + 8;
constexpr std::uint32_t kHighBytes = 4;  // al cl dl bl, then ah ch dh bh

std::size_t size_of_real_mode(std::uint32_t n) { return n >= kFirstByte && n < kIp ? 1 : 2; }

}  // namespace

std::string_view GdbRegisters::target_xml() { return kTargetXml; }

std::string GdbRegisters::read_all() {
  std::string hex;
  for (int i = 0; i < GdbTarget::kRegisters; ++i) hex += register_hex(target_.read_register(static_cast<GdbRegister>(i)));
  hex.append((kFpuStacks * kFpuStackBytes + kFpuControls * 4) * 2, '0');
  return hex;
}

std::string GdbRegisters::write_all(std::string_view hex) {
  if (hex.size() < GdbTarget::kRegisters * 8) return std::string(kError);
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

std::string GdbRegisters::read_one(std::string_view number) {
  const std::optional<std::uint32_t> n = parse_hex(number);
  if (n && *n >= kFirstWord && *n <= kIp) return read_real_mode(*n);
  if (!n || *n >= kAllRegisters) return std::string(kError);
  if (*n < GdbTarget::kRegisters) return register_hex(target_.read_register(static_cast<GdbRegister>(*n)));
  return std::string(*n < GdbTarget::kRegisters + kFpuStacks ? kFpuStackBytes * 2 : 8, '0');
}

std::string GdbRegisters::write_one(std::string_view assignment) {
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) return std::string(kError);
  const std::optional<std::uint32_t> n = parse_hex(assignment.substr(0, equals));
  if (n && *n >= kFirstWord && *n <= kIp) {
    const std::optional<std::uint32_t> value = register_value(assignment.substr(equals + 1), size_of_real_mode(*n));
    if (!value) return std::string(kError);
    write_real_mode(*n, *value);
    return std::string(kOk);
  }
  const std::optional<std::uint32_t> value = register_value(assignment.substr(equals + 1));
  // The FPU is not there to be written.
  if (!n || !value || *n >= GdbTarget::kRegisters) return std::string(kError);
  target_.write_register(static_cast<GdbRegister>(*n), *value);
  return std::string(kOk);
}

std::string GdbRegisters::read_real_mode(std::uint32_t n) {
  if (n == kIp) {
    const std::uint32_t base = target_.read_register(GdbRegister::kCs) * guest::kParagraphBytes;
    return register_hex((target_.read_register(GdbRegister::kEip) - base) & 0xFFFF, 2);
  }
  if (n < kFirstByte) return register_hex(target_.read_register(static_cast<GdbRegister>(n - kFirstWord)) & 0xFFFF, 2);
  const std::uint32_t byte = n - kFirstByte;
  const std::uint32_t word = target_.read_register(static_cast<GdbRegister>(byte % kHighBytes));
  return register_hex((byte < kHighBytes ? word : word >> 8) & 0xFF, 1);
}

void GdbRegisters::write_real_mode(std::uint32_t n, std::uint32_t value) {
  if (n == kIp) {
    const std::uint32_t base = target_.read_register(GdbRegister::kCs) * guest::kParagraphBytes;
    target_.write_register(GdbRegister::kEip, base + value);
  } else if (n < kFirstByte) {
    target_.write_register(static_cast<GdbRegister>(n - kFirstWord), value);
  } else {
    const std::uint32_t byte = n - kFirstByte;
    const auto reg = static_cast<GdbRegister>(byte % kHighBytes);
    const std::uint32_t word = target_.read_register(reg);
    target_.write_register(reg, byte < kHighBytes ? (word & 0xFF00) | value : (word & 0x00FF) | value << 8);
  }
}

}  // namespace qx9
