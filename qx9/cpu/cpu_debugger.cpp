/*
 * Holds a program at its stops while a debugger's client looks, and translates between the
 * protocol's 32-bit registers and the core's 16-bit ones. The start, a stop of the core, a served
 * interrupt and a fault all end in stop_with(), which hands control to the stub and afterwards
 * records whether to step, run on or end. A stop request is remembered from the poll that sees it
 * until take_stop_request() or interrupt_served() clears it.
 */
#include "qx9/cpu/cpu_debugger.h"

#include <cstring>

#include "qx9/cpu/guest_layout.h"

namespace qx9 {
namespace {

GdbSignal signal_of(FaultKind kind) {
  switch (kind) {
    case FaultKind::kInvalidOpcode: return GdbSignal::kIllegal;
    case FaultKind::kDivideError: return GdbSignal::kArithmetic;
    case FaultKind::kMemory:
    case FaultKind::kNoHandler: return GdbSignal::kSegmentation;
    case FaultKind::kHalt:
    case FaultKind::kRunaway: break;
  }
  // A halt or a runaway program has no closer signal here and is reported as a trap.
  return GdbSignal::kTrap;
}

}  // namespace

// The stub keeps to the link and to this object, so `link_` has to be declared, and thus
// initialized, before `stub_`.
CpuDebugger::CpuDebugger(std::unique_ptr<GdbLink> link, CpuEngine& core, GuestMemory& memory)
    : link_(std::move(link)), core_(core), memory_(memory), stub_(*link_, *this) {}

void CpuDebugger::start() { stop_with({}, true); }

bool CpuDebugger::stop_requested() {
  // Only ever set here, never cleared: a request seen by one poll still counts at the next, even
  // if the stub reports it once.
  if (stub_.stop_requested()) stop_asked_ = true;
  return stop_asked_;
}

bool CpuDebugger::take_stop_request() {
  const bool asked = stop_asked_;
  stop_asked_ = false;
  return asked;
}

void CpuDebugger::stopped(const CpuEngine::Stop& stop) {
  GdbStop why;
  switch (stop.reason) {
    case CpuEngine::Stop::Reason::kBreakpoint: why.breakpoint = true; break;
    case CpuEngine::Stop::Reason::kWatchpoint:
      why.watch = stop.watch;
      why.watched_address = stop.watched;
      break;
    case CpuEngine::Stop::Reason::kStopRequested: why.signal = GdbSignal::kInterrupt; break;
    // A finished step lands here and goes out with `why` as it was built.
    default: break;
  }
  stop_with(why);
}

// A program that spends its time in service calls, as a resident one does in its
// task waits, reaches the core's stop poll seldom: the stub looks after each too.
void CpuDebugger::interrupt_served() {
  if (stepping_) {
    // The step's own stop also serves a pending request, so the client does not get a second stop
    // for it.
    stop_asked_ = false;
    stop_with({});
  } else if (stop_requested()) {
    stop_asked_ = false;
    stop_with({GdbSignal::kInterrupt, false, std::nullopt, 0});
  }
}

void CpuDebugger::fault(FaultKind kind, FarAddress at) {
  GuestRegisters registers = core_.registers();
  // Points CS:IP at the faulting instruction before the client looks; the other registers stay as
  // the core has them.
  registers.cs = at.segment;
  registers.ip = at.offset;
  core_.set_registers(registers);
  stop_with({signal_of(kind), false, std::nullopt, 0});
}

void CpuDebugger::stop_with(const GdbStop& why, bool wait_for_client) {
  if (hold_) hold_(true);
  const GdbStub::Resume resume = stub_.stopped(why, wait_for_client);
  if (hold_) hold_(false);
  // Anything but a step, a kill included, turns single-stepping off, and the core is told on every
  // resume so that it agrees with the flag.
  stepping_ = resume == GdbStub::Resume::kStep;
  killed_ = resume == GdbStub::Resume::kKill;
  core_.set_single_step(stepping_);
}

std::uint32_t CpuDebugger::read_register(GdbRegister reg) {
  const GuestRegisters r = core_.registers();
  switch (reg) {
    case GdbRegister::kEax: return r.cpu.ax;
    case GdbRegister::kEcx: return r.cpu.cx;
    case GdbRegister::kEdx: return r.cpu.dx;
    case GdbRegister::kEbx: return r.cpu.bx;
    // The offset within SS only, whereas EIP below is linear.
    case GdbRegister::kEsp: return r.sp;
    case GdbRegister::kEbp: return r.cpu.bp;
    case GdbRegister::kEsi: return r.cpu.si;
    case GdbRegister::kEdi: return r.cpu.di;
    // CS 1234h with IP 0010h reads as 12350h.
    case GdbRegister::kEip: return guest::linear(r.code());
    case GdbRegister::kEflags: return r.cpu.flags;
    case GdbRegister::kCs: return r.cs;
    case GdbRegister::kSs: return r.ss;
    case GdbRegister::kDs: return r.cpu.ds;
    case GdbRegister::kEs: return r.cpu.es;
    case GdbRegister::kFs:
    case GdbRegister::kGs: break;  // a real-mode DOS program of the 8086 has none
  }
  return 0;
}

void CpuDebugger::write_register(GdbRegister reg, std::uint32_t value) {
  GuestRegisters r = core_.registers();
  // The core's registers are 16 bits wide, so the upper half is dropped; EIP alone uses the full
  // value.
  const auto word = static_cast<std::uint16_t>(value);
  switch (reg) {
    case GdbRegister::kEax: r.cpu.ax = word; break;
    case GdbRegister::kEcx: r.cpu.cx = word; break;
    case GdbRegister::kEdx: r.cpu.dx = word; break;
    case GdbRegister::kEbx: r.cpu.bx = word; break;
    case GdbRegister::kEsp: r.sp = word; break;
    case GdbRegister::kEbp: r.cpu.bp = word; break;
    case GdbRegister::kEsi: r.cpu.si = word; break;
    case GdbRegister::kEdi: r.cpu.di = word; break;
    case GdbRegister::kEip: {
      // Linear: its offset against CS when CS reaches it, else a CS of its own.
      const std::uint32_t base = std::uint32_t{r.cs} * guest::kParagraphBytes;
      // With CS 1000h, 10123h keeps CS and gives IP 0123h, while 25678h is out of reach and
      // becomes 2567h:0008h. The first test keeps the unsigned subtraction from wrapping.
      if (value >= base && value - base <= 0xFFFF) {
        r.ip = static_cast<std::uint16_t>(value - base);
      } else {
        r.cs = static_cast<std::uint16_t>(value / guest::kParagraphBytes);
        r.ip = static_cast<std::uint16_t>(value % guest::kParagraphBytes);
      }
      break;
    }
    case GdbRegister::kEflags: r.cpu.flags = word; break;
    // IP stays as it is, so writing CS also moves the linear EIP the client reads next.
    case GdbRegister::kCs: r.cs = word; break;
    case GdbRegister::kSs: r.ss = word; break;
    case GdbRegister::kDs: r.cpu.ds = word; break;
    case GdbRegister::kEs: r.cpu.es = word; break;
    case GdbRegister::kFs:
    // Leaves without touching the core, as nothing changed.
    case GdbRegister::kGs: return;
  }
  core_.set_registers(r);
}

std::uint32_t CpuDebugger::memory_bytes() const { return guest::kMemoryBytes; }

void CpuDebugger::read_memory(std::uint32_t address, std::span<std::byte> bytes) {
  // Copies straight from the program's memory; the range must lie within memory_bytes().
  std::memcpy(bytes.data(), memory_.at(address), bytes.size());
}

void CpuDebugger::write_memory(std::uint32_t address, std::span<const std::byte> bytes) {
  // Goes through the core, unlike the read, because the core may hold code translated from the old
  // bytes.
  core_.write_memory(address, bytes);
}

void CpuDebugger::set_points(const std::vector<DebugPoint>& points) { core_.set_debug_points(points); }

}  // namespace qx9
