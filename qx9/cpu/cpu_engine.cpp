#include "qx9/cpu/cpu_engine.h"

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include "qx9/cpu/cpu_fault.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

constexpr std::uint32_t kPages = guest::kMemoryBytes / guest::kPageBytes;
constexpr std::uint32_t kReadWrite = UC_PROT_READ | UC_PROT_WRITE;
// An address no code reaches in real mode: a run without an end.
constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();

void check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) throw std::runtime_error(fmt::format("CPU core: {}: {}", what, uc_strerror(error)));
}

struct Register {
  int id;
  std::uint16_t CpuState::*field;
};
constexpr Register kNine[] = {
    {UC_X86_REG_AX, &CpuState::ax}, {UC_X86_REG_BX, &CpuState::bx}, {UC_X86_REG_CX, &CpuState::cx},
    {UC_X86_REG_DX, &CpuState::dx}, {UC_X86_REG_SI, &CpuState::si}, {UC_X86_REG_DI, &CpuState::di},
    {UC_X86_REG_BP, &CpuState::bp}, {UC_X86_REG_DS, &CpuState::ds}, {UC_X86_REG_ES, &CpuState::es},
};
// Everything a real-mode program can see of the processor but the FPU.
constexpr int kVisible[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                            UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EFLAGS,
                            UC_X86_REG_CS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_SS,  UC_X86_REG_FS,
                            UC_X86_REG_GS};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.0.1 keeps the bitmap it makes for a page of self-modifying code past
// uc_close: its leak, not the simulator's, and any DOS program that writes data
// next to its code makes one.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }
#endif

struct CpuEngine::Core {
  uc_engine* uc = nullptr;
  uc_context* clean = nullptr;  // as the core started: no exception on record
  uc_context* aside = nullptr;  // the main routine's, during a CGI call
  GuestMemory* memory = nullptr;
  PortBus* bus = nullptr;
  std::optional<int> interrupt;
  bool budget_spent = false;
  bool stop_requested = false;
  bool stop_at_block = false;
  std::uint32_t resume_at = 0;  // linear: the block a stop asked for came before
  std::uint64_t executed = 0;
  std::uint64_t limit = 0;
  const std::function<bool()>* poll = nullptr;
  std::uint32_t write_target = 0;
  // Linear; the core's IP lags behind at a fault. Read by other threads too.
  std::atomic<std::uint32_t> last_instruction{0};
  std::vector<bool> code_pages = std::vector<bool>(kPages, false);

  std::uint16_t read16(int id) const {
    std::uint16_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
  }
  void write16(int id, std::uint16_t value) { uc_reg_write(uc, id, &value); }
};

// Unicorn calls these with the core as its user data.
struct CpuEngine::Hooks {
  static void interrupt(uc_engine* uc, std::uint32_t number, void* data) {
    static_cast<Core*>(data)->interrupt = static_cast<int>(number);
    uc_emu_stop(uc);
  }
  static void instruction(uc_engine* uc, std::uint64_t address, std::uint32_t, void* data) {
    Core& core = *static_cast<Core*>(data);
    core.last_instruction.store(static_cast<std::uint32_t>(address), std::memory_order_relaxed);
    if (++core.executed >= core.limit) {
      core.budget_spent = true;
      uc_emu_stop(uc);
    } else if (core.executed % kStopPollInstructions == 0 && (*core.poll)()) {
      core.stop_at_block = true;
    }
  }
  // A stop asked for mid-block would leave part of the block run and the core's
  // flags unsettled; at a block's start nothing of it has run, so the run resumes
  // exactly there.
  static void block(uc_engine* uc, std::uint64_t address, std::uint32_t, void* data) {
    Core& core = *static_cast<Core*>(data);
    if (!core.stop_at_block) return;
    core.stop_at_block = false;
    core.stop_requested = true;
    core.resume_at = static_cast<std::uint32_t>(address);
    uc_emu_stop(uc);
  }
  static bool write_protected(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value,
                              void* data) {
    Core& core = *static_cast<Core*>(data);
    const auto linear = static_cast<std::uint32_t>(address);
    const auto bytes = static_cast<std::size_t>(size);
    if (!core.memory->lent_writable(linear, bytes)) {
      core.write_target = linear;
      return false;
    }
    // Written here: the core lets a write it was told to allow fall.
    std::memcpy(core.memory->at(linear), &value, bytes);
    return true;
  }
  // The bus is 8 bits wide: a wider IN sees open bus above the byte, a wider OUT
  // reaches the device with its low byte.
  static std::uint32_t in(uc_engine*, std::uint32_t port, int size, void* data) {
    PortBus& bus = *static_cast<Core*>(data)->bus;
    const auto number = static_cast<std::uint16_t>(port);
    if (size == 1) return bus.in8(number);
    return std::uint32_t{bus.in16(number)} | (size == 4 ? 0xFFFF0000u : 0);
  }
  static void out(uc_engine*, std::uint32_t port, int, std::uint32_t value, void* data) {
    static_cast<Core*>(data)->bus->out8(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
  }
};

CpuEngine::CpuEngine(GuestMemory& memory, PortBus& bus) : memory_(memory), bus_(bus), core_(std::make_unique<Core>()) {
  Core& core = *core_;
  core.memory = &memory_;
  core.bus = &bus_;
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &core.uc), "open");
  check(uc_mem_map_ptr(core.uc, 0, guest::kMemoryBytes, kReadWrite, memory_.data()), "map memory");
  check(uc_mem_protect(core.uc, guest::kOsCode, guest::kPageBytes, UC_PROT_READ | UC_PROT_EXEC), "protect");
  check(uc_mem_protect(core.uc, guest::kOsRecords, guest::kServerStack - guest::kOsRecords, UC_PROT_READ), "protect");
  check(uc_mem_protect(core.uc, guest::kOsTexts, guest::kOsEnd - guest::kOsTexts, UC_PROT_READ), "protect");
  core.code_pages[guest::kOsCode / guest::kPageBytes] = true;
  uc_hook hook;
  check(uc_hook_add(core.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), &core, 1, 0), "hook");
  check(uc_hook_add(core.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::instruction), &core, 1, 0), "hook");
  check(uc_hook_add(core.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), &core, 1, 0), "hook");
  check(uc_hook_add(core.uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&Hooks::write_protected), &core, 1,
                    0),
        "hook");
  check(uc_hook_add(core.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::in), &core, 1, 0, UC_X86_INS_IN),
        "hook");
  check(uc_hook_add(core.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::out), &core, 1, 0, UC_X86_INS_OUT),
        "hook");
  check(uc_context_alloc(core.uc, &core.clean), "context");
  check(uc_context_save(core.uc, core.clean), "context");
  check(uc_context_alloc(core.uc, &core.aside), "context");
}

CpuEngine::~CpuEngine() {
  uc_context_free(core_->aside);
  uc_context_free(core_->clean);
  uc_close(core_->uc);
}

GuestRegisters CpuEngine::registers() const {
  GuestRegisters registers;
  for (const Register& reg : kNine) registers.cpu.*reg.field = core_->read16(reg.id);
  registers.cpu.flags = core_->read16(UC_X86_REG_FLAGS);
  registers.cs = core_->read16(UC_X86_REG_CS);
  registers.ip = core_->read16(UC_X86_REG_IP);
  registers.ss = core_->read16(UC_X86_REG_SS);
  registers.sp = core_->read16(UC_X86_REG_SP);
  return registers;
}

void CpuEngine::set_registers(const GuestRegisters& registers) {
  for (const Register& reg : kNine) core_->write16(reg.id, registers.cpu.*reg.field);
  core_->write16(UC_X86_REG_FLAGS, registers.cpu.flags);
  core_->write16(UC_X86_REG_CS, registers.cs);
  core_->write16(UC_X86_REG_IP, registers.ip);
  core_->write16(UC_X86_REG_SS, registers.ss);
  core_->write16(UC_X86_REG_SP, registers.sp);
}

CpuEngine::Stop CpuEngine::run(std::optional<FarAddress> until, std::uint64_t budget,
                               const std::function<bool()>& stop_requested) {
  Core& core = *core_;
  core.interrupt.reset();
  core.budget_spent = core.stop_requested = core.stop_at_block = false;
  core.limit = budget > std::numeric_limits<std::uint64_t>::max() - core.executed
                   ? std::numeric_limits<std::uint64_t>::max()
                   : core.executed + budget;
  core.poll = &stop_requested;
  // Both ends are linear in 16-bit mode.
  const FarAddress from{core.read16(UC_X86_REG_CS), core.read16(UC_X86_REG_IP)};
  const uc_err error = uc_emu_start(core.uc, guest::linear(from), until ? guest::linear(*until) : kNowhere, 0, 0);
  if (core.interrupt) return {Stop::Reason::kInterrupt, *core.interrupt, {}};
  if (core.budget_spent) return {Stop::Reason::kBudgetSpent, 0, {}};
  if (core.stop_requested) {
    // The core sets IP to the block's linear address as it leaves it: in real
    // mode that is CS * 16 too many.
    const std::uint16_t cs = core.read16(UC_X86_REG_CS);
    core.write16(UC_X86_REG_IP, static_cast<std::uint16_t>(core.resume_at - std::uint32_t{cs} * guest::kParagraphBytes));
    return {Stop::Reason::kStopRequested, 0, {}};
  }
  if (error != UC_ERR_OK) return {Stop::Reason::kFault, 0, fault_description(error)};
  const FarAddress at = registers().code();
  if (until && guest::linear(at) == guest::linear(*until)) return {Stop::Reason::kReturned, 0, {}};
  // Nothing ever interrupts a halted processor here. CS:IP is past the HLT.
  const FarAddress halt{at.segment, static_cast<std::uint16_t>(at.offset - 1)};
  return {Stop::Reason::kFault, 0, describe_fault(memory_, "halt with no interrupt to come", halt)};
}

std::uint64_t CpuEngine::executed() const { return core_->executed; }

std::uint32_t CpuEngine::last_linear() const { return core_->last_instruction.load(std::memory_order_relaxed); }

FarAddress CpuEngine::last_instruction() const {
  const std::uint16_t cs = core_->read16(UC_X86_REG_CS);
  return {cs, static_cast<std::uint16_t>(last_linear() - std::uint32_t{cs} * guest::kParagraphBytes)};
}

// A push past SS:0000 of the server's stack lands at the top of SS's window.
bool CpuEngine::wrapped_server_stack(std::uint32_t write_target) const {
  const std::uint32_t window_end = guest::kServerStack + 0x10000;
  return core_->read16(UC_X86_REG_SS) == guest::kServerStackTop.segment && write_target >= guest::kServerStackEnd &&
         write_target < window_end;
}

std::string CpuEngine::fault_description(int error) {
  const FarAddress at = last_instruction();
  switch (error) {
    case UC_ERR_INSN_INVALID: return describe_fault(memory_, "invalid opcode", at);
    case UC_ERR_WRITE_PROT:
      if (wrapped_server_stack(core_->write_target)) return describe_fault(memory_, "the server's stack ran out", at);
      return describe_fault(memory_,
                            fmt::format("write to {}, memory the operating system keeps for itself,",
                                        Hex{core_->write_target, 5}),
                            at);
    case UC_ERR_FETCH_PROT:
      return describe_fault(memory_, "jump into memory no program was loaded into", registers().code());
    case UC_ERR_READ_UNMAPPED: return describe_fault(memory_, "read past the end of memory", at);
    case UC_ERR_WRITE_UNMAPPED: return describe_fault(memory_, "write past the end of memory", at);
    case UC_ERR_FETCH_UNMAPPED: return describe_fault(memory_, "jump past the end of memory", registers().code());
    default: return describe_fault(memory_, uc_strerror(static_cast<uc_err>(error)), at);
  }
}

void CpuEngine::allow_code(std::uint32_t first, std::uint32_t end, bool allowed) {
  const std::uint32_t rights = kReadWrite | (allowed ? UC_PROT_EXEC : 0);
  for (std::uint32_t page = first / guest::kPageBytes; page < end / guest::kPageBytes;) {
    if (core_->code_pages[page] == allowed) {
      ++page;
      continue;
    }
    std::uint32_t last = page;
    while (last < end / guest::kPageBytes && core_->code_pages[last] != allowed) core_->code_pages[last++] = allowed;
    check(uc_mem_protect(core_->uc, page * guest::kPageBytes, (last - page) * guest::kPageBytes, rights), "protect");
    page = last;
  }
}

void CpuEngine::forget_exception() {
  std::uint32_t values[std::size(kVisible)] = {};
  for (std::size_t i = 0; i < std::size(kVisible); ++i) uc_reg_read(core_->uc, kVisible[i], &values[i]);
  check(uc_context_restore(core_->uc, core_->clean), "context");
  for (std::size_t i = 0; i < std::size(kVisible); ++i) uc_reg_write(core_->uc, kVisible[i], &values[i]);
}

void CpuEngine::put_aside() { check(uc_context_save(core_->uc, core_->aside), "context"); }

void CpuEngine::take_back() { check(uc_context_restore(core_->uc, core_->aside), "context"); }

}  // namespace qx9
