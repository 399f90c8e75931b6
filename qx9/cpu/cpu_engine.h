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
#include <string>

#include "qx9/cpu/guest_memory.h"
#include "qx9/cpu/guest_registers.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class CpuEngine {
 public:
  // How often, in instructions, run() asks whether to stop.
  static constexpr std::uint64_t kStopPollInstructions = 0x10000;

  CpuEngine(GuestMemory& memory, PortBus& bus);
  ~CpuEngine();
  CpuEngine(const CpuEngine&) = delete;
  CpuEngine& operator=(const CpuEngine&) = delete;

  GuestRegisters registers() const;
  void set_registers(const GuestRegisters& registers);

  struct Stop {
    enum class Reason { kInterrupt, kReturned, kBudgetSpent, kStopRequested, kFault };
    Reason reason;
    int interrupt = 0;  // kInterrupt
    std::string fault;  // kFault: what went wrong, where
  };
  // From CS:IP until the code reaches `until` (when given), raises an interrupt,
  // faults, has run `budget` instructions, or `stop_requested` says so.
  Stop run(std::optional<FarAddress> until, std::uint64_t budget, const std::function<bool()>& stop_requested);

  // Instructions run so far.
  std::uint64_t executed() const;
  // CS:IP of the instruction the core last ran or stopped before: after a stop
  // inside a run, the core's own IP may lag behind.
  FarAddress last_instruction() const;
  // Its linear address; any thread may ask.
  std::uint32_t last_linear() const;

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
  std::string fault_description(int error);
  bool wrapped_server_stack(std::uint32_t write_target) const;

  GuestMemory& memory_;
  PortBus& bus_;
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace qx9
