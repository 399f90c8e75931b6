#include "qx9/cpu/cpu_engine.h"

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include "qx9/cpu/core_memory.h"
#include "qx9/cpu/cpu_fault.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {
namespace {

// An address no code reaches in real mode: a run without an end.
constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();
// ICEBP, which the core takes for an invalid opcode: the chip's family raises
// interrupt 1 after it.
constexpr std::byte kIcebp{0xF1};
constexpr int kDebugInterrupt = 1;

void check(uc_err error, const char* what) { check_core(error, what); }

// Pairs a Unicorn register id with the CpuState member that holds its value, so that registers()
// and set_registers() walk one table and cannot disagree about a pair.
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
// Its report would end up in what a program's run is checked against.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

struct CpuEngine::Core {
  uc_engine* uc = nullptr;
  uc_context* clean = nullptr;  // as the core started: no exception on record
  uc_context* aside = nullptr;  // the main routine's, during a CGI call
  GuestMemory* memory = nullptr;
  std::optional<CoreMemory> view;
  PortBus* bus = nullptr;
  BusTask task = kNoTask;
  std::optional<int> interrupt;
  bool invalid_opcode = false;  // one the core runs that no 16-bit CPU has
  bool run_again = false;       // a store onto code: its instruction runs again
  bool budget_spent = false;
  bool stop_requested = false;
  bool stop_at_block = false;
  std::uint32_t resume_at = 0;  // linear: the block a stop asked for came before
  std::uint64_t executed = 0;
  std::uint64_t limit = 0;
  const std::function<bool()>* poll = nullptr;
  std::uint32_t write_target = 0;
  // Linear; the core's IP lags behind at a fault. Read by other threads too, as
  // is CS as the last run began.
  std::atomic<std::uint32_t> last_instruction{0};
  std::atomic<std::uint16_t> code_segment{0};

  // A debugger's; `debugging` is the one check each instruction pays without one.
  bool debugging = false;
  bool single_step = false;
  bool stepped = false;  // the step's instruction has begun
  std::vector<bool> break_at;  // by linear address, once a breakpoint was set
  std::vector<DebugPoint> watches;
  uc_hook watch_hook = 0;
  std::optional<std::pair<DebugPoint, std::uint32_t>> watch_hit;  // awaiting the next instruction
  std::optional<Stop::Reason> debug_stop;

  // Whether the debugger stops the core before the instruction at `address`.
  bool debug_stops_before(std::uint32_t address) {
    // The order ranks the reasons: a watchpoint the last instruction touched comes before the end
    // of its step, and both before a breakpoint on the next instruction. The last test lets a step
    // leave a breakpoint: stepping from linear 12350, resume_at is 12350 and stepped is false, so
    // that instruction runs instead of being stopped at again.
    if (watch_hit) {
      debug_stop = Stop::Reason::kWatchpoint;
    } else if (single_step && stepped) {
      debug_stop = Stop::Reason::kStepped;
    } else if (!break_at.empty() && break_at[address] && !(single_step && !stepped && address == resume_at)) {
      debug_stop = Stop::Reason::kBreakpoint;
    }
    // Set on the first visit, so the second one, before the following instruction, ends the step.
    stepped = true;
    return debug_stop.has_value();
  }

  // From `from` until `until`. A store onto code stops the core before its
  // instruction is done: it runs again, its page now plain RAM.
  uc_err emulate(std::uint32_t from, std::uint64_t until) {
    for (;;) {
      const uc_err error = uc_emu_start(uc, from, until, 0, 0);
      if (!run_again) return error;
      run_again = false;
      view->run_again_writable();
      --executed;  // its instruction is counted as it runs again
      from = last_instruction.load(std::memory_order_relaxed);
      write16(UC_X86_REG_IP,
              static_cast<std::uint16_t>(from - std::uint32_t{read16(UC_X86_REG_CS)} * guest::kParagraphBytes));
    }
  }

  // For 16-bit register ids only: with a wider one, such as UC_X86_REG_EAX, uc_reg_read would
  // write past value.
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
  // SYSCALL, which the core would skip.
  static void system_call(uc_engine* uc, void* data) {
    static_cast<Core*>(data)->invalid_opcode = true;
    uc_emu_stop(uc);
  }
  static void instruction(uc_engine* uc, std::uint64_t address, std::uint32_t, void* data) {
    Core& core = *static_cast<Core*>(data);
    core.last_instruction.store(static_cast<std::uint32_t>(address), std::memory_order_relaxed);
    if (core.debugging && core.debug_stops_before(static_cast<std::uint32_t>(address))) {
      core.resume_at = static_cast<std::uint32_t>(address);
      uc_emu_stop(uc);
      return;
    }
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
  static void block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* data) {
    Core& core = *static_cast<Core*>(data);
    core.view->mark_code(static_cast<std::uint32_t>(address), size);
    if (!core.stop_at_block) return;
    core.stop_at_block = false;
    core.stop_requested = true;
    core.resume_at = static_cast<std::uint32_t>(address);
    uc_emu_stop(uc);
  }
  // After the access, before the next instruction, as the processor's own
  // watchpoints stop.
  static void watched(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* data) {
    Core& core = *static_cast<Core*>(data);
    const auto first = static_cast<std::uint32_t>(address);
    const auto end = first + static_cast<std::uint32_t>(size);
    const bool write = type == UC_MEM_WRITE;
    for (const DebugPoint& point : core.watches) {
      const bool kind = point.kind == DebugPoint::Kind::kAccess ||
                        point.kind == (write ? DebugPoint::Kind::kWrite : DebugPoint::Kind::kRead);
      if (kind && first < point.address + point.length && point.address < end && !core.watch_hit) {
        core.watch_hit.emplace(point, std::max(first, point.address));
      }
    }
  }
  static bool write_protected(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value,
                              void* data) {
    Core& core = *static_cast<Core*>(data);
    const auto linear = static_cast<std::uint32_t>(address);
    switch (core.view->store(linear, static_cast<std::size_t>(size), value)) {
      case CoreMemory::Store::kMade: return true;
      case CoreMemory::Store::kRunAgain: core.run_again = true; return false;
      case CoreMemory::Store::kRefused: break;
    }
    core.write_target = linear;
    return false;
  }
  // The bus is 8 bits wide: a wider IN sees open bus above the byte, a wider OUT
  // reaches the device with its low byte.
  static std::uint32_t in(uc_engine*, std::uint32_t port, int size, void* data) {
    const Core& core = *static_cast<Core*>(data);
    const auto number = static_cast<std::uint16_t>(port);
    if (size == 1) return core.bus->in8(number, core.task);
    return std::uint32_t{core.bus->in16(number, core.task)} | (size == 4 ? 0xFFFF0000u : 0);
  }
  static void out(uc_engine*, std::uint32_t port, int, std::uint32_t value, void* data) {
    const Core& core = *static_cast<Core*>(data);
    core.bus->out8(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value), core.task);
  }
};

CpuEngine::CpuEngine(GuestMemory& memory, PortBus& bus, BusTask task)
    : memory_(memory), bus_(bus), core_(std::make_unique<Core>()) {
  Core& core = *core_;
  core.memory = &memory_;
  core.bus = &bus_;
  core.task = task;
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &core.uc), "open");
  core.view.emplace(core.uc, memory_);
  memory_.observe_writes([&core](std::uint32_t first, std::size_t size) { core.view->written(first, size); });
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
  check(uc_hook_add(core.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::system_call), &core, 1, 0,
                    UC_X86_INS_SYSCALL),
        "hook");
  check(uc_context_alloc(core.uc, &core.clean), "context");
  check(uc_context_save(core.uc, core.clean), "context");
  check(uc_context_alloc(core.uc, &core.aside), "context");
}

CpuEngine::~CpuEngine() {
  memory_.observe_writes(nullptr);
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

// run() reads CS:IP back from the core, so what is set here decides where the next run begins.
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
  // Asked before anything runs: a poll that found a stop due just before an INT or
  // a faulting instruction ended its run with that, and the next run must not
  // start as if nothing had been asked.
  if (stop_requested()) return {Stop::Reason::kStopRequested, 0, {}};
  core.interrupt.reset();
  core.invalid_opcode = core.budget_spent = core.stop_requested = core.stop_at_block = core.stepped = false;
  core.watch_hit.reset();
  core.debug_stop.reset();
  core.limit = budget > std::numeric_limits<std::uint64_t>::max() - core.executed
                   ? std::numeric_limits<std::uint64_t>::max()
                   : core.executed + budget;
  core.poll = &stop_requested;
  // Both ends are linear in 16-bit mode.
  const FarAddress from{core.read16(UC_X86_REG_CS), core.read16(UC_X86_REG_IP)};
  core.code_segment.store(from.segment, std::memory_order_relaxed);
  core.resume_at = guest::linear(from);
  const uc_err error = core.emulate(guest::linear(from), until ? guest::linear(*until) : kNowhere);
  // A budget spent on an instruction that raises is spent all the same: else a
  // loop of exceptions would be served for ever.
  if (core.budget_spent) {
    if (core.interrupt && *core.interrupt < kFirstSoftwareInterrupt) forget_exception();
    return {Stop::Reason::kBudgetSpent, 0, {}};
  }
  if (core.interrupt) return {Stop::Reason::kInterrupt, *core.interrupt, {}};
  if (core.invalid_opcode) return faulted(FaultKind::kInvalidOpcode, "invalid opcode", last_instruction());
  if (core.stop_requested || core.debug_stop) {
    // The core sets IP to the linear address it stopped at as it leaves: in real
    // mode that is CS * 16 too many.
    const std::uint16_t cs = core.read16(UC_X86_REG_CS);
    core.write16(UC_X86_REG_IP, static_cast<std::uint16_t>(core.resume_at - std::uint32_t{cs} * guest::kParagraphBytes));
    if (!core.debug_stop) return {Stop::Reason::kStopRequested, 0, {}};
    if (*core.debug_stop != Stop::Reason::kWatchpoint) return {*core.debug_stop, 0, {}};
    Stop watched;
    watched.reason = Stop::Reason::kWatchpoint;
    watched.watch = core.watch_hit->first;
    watched.watched = core.watch_hit->second;
    return watched;
  }
  if (error != UC_ERR_OK) return fault_stop(error);
  const FarAddress at = registers().code();
  if (until && guest::linear(at) == guest::linear(*until)) return {Stop::Reason::kReturned, 0, {}};
  // Nothing ever interrupts a halted processor here. CS:IP is past the HLT.
  const FarAddress halt{at.segment, static_cast<std::uint16_t>(at.offset - 1)};
  return faulted(FaultKind::kHalt, "halt with no interrupt to come", halt);
}

void CpuEngine::set_debug_points(const std::vector<DebugPoint>& points) {
  Core& core = *core_;
  if (core.break_at.empty()) core.break_at.resize(guest::kMemoryBytes);
  std::fill(core.break_at.begin(), core.break_at.end(), false);
  core.watches.clear();
  bool breaks = false;
  for (const DebugPoint& point : points) {
    if (point.kind != DebugPoint::Kind::kBreak) {
      core.watches.push_back(point);
    } else if (point.address < guest::kMemoryBytes) {
      core.break_at[point.address] = breaks = true;
    }
  }
  if (!breaks) core.break_at.clear();
  // Unicorn 2.0.1 writes an instruction's linear address into EIP before each of
  // its loads while a UC_HOOK_MEM_READ hook is in, so RETF, which sets IP before
  // it loads CS, would go to CS:that address; the hook after the read writes
  // nothing. And the core settles as it translates code whether its accesses
  // call the hooks: what it translated before the hook came, or while it was
  // in, goes.
  const bool hooked = core.watch_hook != 0;
  if (core.watches.empty() && hooked) {
    uc_hook_del(core.uc, core.watch_hook);
    core.watch_hook = 0;
  } else if (!core.watches.empty() && !hooked) {
    check(uc_hook_add(core.uc, &core.watch_hook, UC_HOOK_MEM_READ_AFTER | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&Hooks::watched), &core, 1, 0),
          "hook");
  }
  if ((core.watch_hook != 0) != hooked)
    check(uc_ctl_remove_cache(core.uc, 0, guest::kMemoryBytes), "forget translated code");
  update_debugging();
}

void CpuEngine::set_single_step(bool on) {
  core_->single_step = on;
  update_debugging();
}

void CpuEngine::update_debugging() {
  // Derived from the three kinds of debugging, so whatever changes one of them has to call this,
  // or the instruction hook would go on with the old answer.
  core_->debugging = core_->single_step || !core_->break_at.empty() || !core_->watches.empty();
}

// A range that is not wholly mapped makes uc_mem_write fail, and check throws.
void CpuEngine::write_memory(std::uint32_t linear, std::span<const std::byte> bytes) {
  check(uc_mem_write(core_->uc, linear, bytes.data(), bytes.size()), "write memory");
}

std::uint64_t CpuEngine::executed() const { return core_->executed; }

// Relaxed is enough: the address is a lone value, and no other data is read on the strength of it.
std::uint32_t CpuEngine::last_linear() const { return core_->last_instruction.load(std::memory_order_relaxed); }

std::string CpuEngine::where_now() const {
  const std::uint32_t at = last_linear();
  const std::uint32_t base = std::uint32_t{core_->code_segment.load(std::memory_order_relaxed)} * guest::kParagraphBytes;
  if (at < base || at - base > 0xFFFF) return fmt::format("linear {}", Hex{at, 5});
  return fmt::format("{}", FarAddress{static_cast<std::uint16_t>(base / guest::kParagraphBytes),
                                      static_cast<std::uint16_t>(at - base)});
}

// The offset is worked out against the CS the core has now, so it fits as long as that is still
// the CS the instruction ran with.
FarAddress CpuEngine::last_instruction() const {
  const std::uint16_t cs = core_->read16(UC_X86_REG_CS);
  return {cs, static_cast<std::uint16_t>(last_linear() - std::uint32_t{cs} * guest::kParagraphBytes)};
}

// A push past SS:0000 of the server's stack lands at the top of SS's window.
bool CpuEngine::wrapped_server_stack(std::uint32_t write_target) const {
  const std::uint32_t window_end = guest::kServerStack + 0x10000;
  // SS must still be the server's segment: a program writing there with a stack of its own gets
  // the general message.
  return core_->read16(UC_X86_REG_SS) == guest::kServerStackTop.segment && write_target >= guest::kServerStackEnd &&
         write_target < window_end;
}

CpuEngine::Stop CpuEngine::faulted(FaultKind kind, std::string_view what, FarAddress at) {
  Stop stop;
  stop.reason = Stop::Reason::kFault;
  stop.fault = describe_fault(memory_, what, at);
  stop.fault_kind = kind;
  stop.fault_at = at;
  return stop;
}

CpuEngine::Stop CpuEngine::fault_stop(int error) {
  const FarAddress at = last_instruction();
  switch (error) {
    case UC_ERR_INSN_INVALID:
      if (*memory_.at(guest::linear(at)) == kIcebp) {
        core_->write16(UC_X86_REG_IP, static_cast<std::uint16_t>(at.offset + 1));
        return {Stop::Reason::kInterrupt, kDebugInterrupt, {}};
      }
      return faulted(FaultKind::kInvalidOpcode, "invalid opcode", at);
    case UC_ERR_WRITE_PROT:
      if (wrapped_server_stack(core_->write_target)) return faulted(FaultKind::kMemory, "the server's stack ran out", at);
      return faulted(FaultKind::kMemory,
                  fmt::format("write to {}, memory the operating system keeps for itself,", Hex{core_->write_target, 5}),
                  at);
    case UC_ERR_FETCH_PROT:
      return faulted(FaultKind::kMemory, "jump into memory no program was loaded into", registers().code());
    case UC_ERR_READ_UNMAPPED: return faulted(FaultKind::kMemory, "read past the end of memory", at);
    case UC_ERR_WRITE_UNMAPPED: return faulted(FaultKind::kMemory, "write past the end of memory", at);
    case UC_ERR_FETCH_UNMAPPED: return faulted(FaultKind::kMemory, "jump past the end of memory", registers().code());
    default: return faulted(FaultKind::kMemory, uc_strerror(static_cast<uc_err>(error)), at);
  }
}

void CpuEngine::allow_code(std::uint32_t first, std::uint32_t end, bool allowed) {
  core_->view->allow_code(first, end, allowed);
}

// The exception record is not among the registers uc_reg_write can set, so the whole state goes
// back to the clean one and the visible registers are written over it. The slots are 32 bits wide
// and start at zero, as a segment register fills only the low half.
void CpuEngine::forget_exception() {
  std::uint32_t values[std::size(kVisible)] = {};
  for (std::size_t i = 0; i < std::size(kVisible); ++i) uc_reg_read(core_->uc, kVisible[i], &values[i]);
  check(uc_context_restore(core_->uc, core_->clean), "context");
  for (std::size_t i = 0; i < std::size(kVisible); ++i) uc_reg_write(core_->uc, kVisible[i], &values[i]);
}

// The context holds the processor, not the memory: what a call writes to the program's memory is
// still there after take_back. A second save would overwrite the first.
void CpuEngine::put_aside() { check(uc_context_save(core_->uc, core_->aside), "context"); }

void CpuEngine::take_back() { check(uc_context_restore(core_->uc, core_->aside), "context"); }

}  // namespace qx9
