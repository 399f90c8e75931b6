// A CPU core for one 16-bit program: a Unicorn engine in 16-bit x86 mode over the
// program's megabyte, its IN and OUT on the controller's port bus. An engine is
// used only on its program's thread.
//
// run() goes until something needs the OS: an INT or a processor exception (taken
// in place of the processor's own delivery, so the OS decides who handles it),
// the return of a CGI call, a fault, the end of an instruction budget, or a stop
// asked for from outside. The OS's block is read-only to the core; a write into
// the record lent for the call in progress is let through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/cpu/cpu_fault.h"
#include "qx9/cpu/debug_points.h"
#include "qx9/cpu/guest_memory.h"
#include "qx9/cpu/guest_registers.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class CpuEngine {
 public:
  // How often, in instructions, run() asks whether to stop.
  static constexpr std::uint64_t kStopPollInstructions = 0x10000;
  // The processor's exceptions have the numbers below this.
  static constexpr int kFirstSoftwareInterrupt = 0x20;

  CpuEngine(GuestMemory& memory, PortBus& bus, BusTask task);
  ~CpuEngine();
  CpuEngine(const CpuEngine&) = delete;
  CpuEngine& operator=(const CpuEngine&) = delete;

  GuestRegisters registers() const;
  void set_registers(const GuestRegisters& registers);

  struct Stop {
    enum class Reason {
      kInterrupt, kReturned, kBudgetSpent, kStopRequested, kFault,
      kBreakpoint, kStepped, kWatchpoint  // a debugger's, before the instruction at CS:IP
    };
    Reason reason = Reason::kInterrupt;
    int interrupt = 0;  // kInterrupt
    std::string fault;  // kFault: what went wrong, where
    FaultKind fault_kind = FaultKind::kMemory;
    FarAddress fault_at{};
    DebugPoint watch{};         // kWatchpoint: the one an instruction touched,
    std::uint32_t watched = 0;  // at this linear address
  };
  // From CS:IP until the code reaches `until` (when given), raises an interrupt,
  // faults, has run `budget` instructions (which wins over an interrupt its last
  // one raised), or `stop_requested` says so: asked before the first instruction
  // and every kStopPollInstructions.
  Stop run(std::optional<FarAddress> until, std::uint64_t budget, const std::function<bool()>& stop_requested);

  // A debugger's breakpoints and watchpoints. The core looks for them only while
  // some are set, and watches memory accesses only while a watchpoint is.
  void set_debug_points(const std::vector<DebugPoint>& points);
  // Whether each run stops after one instruction (kStepped); an INT still stops it
  // as kInterrupt, to be served before the step is over.
  void set_single_step(bool on);
  // Bytes written as a debugger writes them, past the OS's protection; the core
  // forgets any code it translated from the old ones.
  void write_memory(std::uint32_t linear, std::span<const std::byte> bytes);

  // Instructions run so far.
  std::uint64_t executed() const;
  // CS:IP of the instruction the core last ran or stopped before: after a stop
  // inside a run, the core's own IP may lag behind.
  FarAddress last_instruction() const;
  // Its linear address; any thread may ask.
  std::uint32_t last_linear() const;
  // The same as CS:IP in the code segment the last run began in (or linear, when
  // it has left it since), for a program that does not end; any thread may ask.
  std::string where_now() const;

  // Whether code may run in the arena's pages from `first` to `end` (linear,
  // page-aligned).
  void allow_code(std::uint32_t first, std::uint32_t end, bool allowed);

  // After a processor exception taken from the core: its record of the exception
  // is dropped, or it would take the next one for a double fault.
  void forget_exception();

  // The whole processor state put aside while a CGI call runs, and taken back
  // after it: one call at a time, so one place for it.
  void put_aside();
  void take_back();

 private:
  struct Hooks;
  Stop fault_stop(int error);
  Stop faulted(FaultKind kind, std::string_view what, FarAddress at);
  bool wrapped_server_stack(std::uint32_t write_target) const;
  void update_debugging();

  GuestMemory& memory_;
  PortBus& bus_;
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace qx9
