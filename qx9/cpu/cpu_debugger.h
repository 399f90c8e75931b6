// A debugger attached to one 16-bit program: the protocol's target over its CPU
// core and its megabyte, and what the program's run loops ask of it. Made only
// with --gdb; without it the run loops pay one null check per stop poll.
//
// Used on the program's thread only, like the core.
#pragma once

#include <functional>
#include <memory>

#include "qx9/cpu/cpu_engine.h"
#include "qx9/cpu/cpu_fault.h"
#include "qx9/cpu/gdb_link.h"
#include "qx9/cpu/gdb_stub.h"
#include "qx9/cpu/guest_memory.h"

namespace qx9 {

class CpuDebugger : public GdbTarget {
 public:
  CpuDebugger(std::unique_ptr<GdbLink> link, CpuEngine& core, GuestMemory& memory);

  // Before the first instruction: waits for the client, then goes on as it says.
  void start();
  // From the core's stop poll while the program runs: whether the client sent
  // its stop byte, or a new client came.
  bool stop_requested();
  // Whether a kStopRequested stop was the debugger's; asks once.
  bool take_stop_request();
  // The core stopped for the debugger (a breakpoint, a step, a watchpoint, the
  // stop byte): the client looks until it resumes.
  void stopped(const CpuEngine::Stop& stop);
  // An interrupt was served: a step that raised it is over, and a stop asked for
  // meanwhile is taken.
  void interrupt_served();
  // The program stops at the fault for the client to look; when it goes on, the
  // fault ends what it ended without a debugger.
  void fault(FaultKind kind, FarAddress at);
  void exited(int exit_value) { stub_.exited(exit_value); }
  // A step of the main routine is put aside while a CGI call runs, and goes on
  // after it; so does a step inside the call that ends it.
  bool pause_step() {
    const bool was = stepping_;
    stepping_ = false;
    core_.set_single_step(false);
    return was;
  }
  void resume_step(bool main_stepping) {
    stepping_ = stepping_ || main_stepping;
    core_.set_single_step(stepping_);
  }
  // Whether the client killed the program.
  bool killed() const { return killed_; }
  // Told `true` as the debugger begins to hold the program, `false` as it lets
  // it go, so the program's calls' deadlines stand still meanwhile.
  void hold_deadlines_with(std::function<void(bool held)> hold) { hold_ = std::move(hold); }

  std::uint32_t read_register(GdbRegister reg) override;
  void write_register(GdbRegister reg, std::uint32_t value) override;
  std::uint32_t memory_bytes() const override;
  void read_memory(std::uint32_t address, std::span<std::byte> bytes) override;
  void write_memory(std::uint32_t address, std::span<const std::byte> bytes) override;
  void set_points(const std::vector<DebugPoint>& points) override;

 private:
  void stop_with(const GdbStop& why, bool wait_for_client = false);

  std::unique_ptr<GdbLink> link_;
  CpuEngine& core_;
  GuestMemory& memory_;
  GdbStub stub_;
  std::function<void(bool)> hold_;
  bool stepping_ = false;
  bool stop_asked_ = false;
  bool killed_ = false;
};

}  // namespace qx9
