// A 16-bit DOS executable (.COM or MZ .EXE) run unmodified on a CPU core of its
// own, as on the chip: loaded into its own megabyte with a PSP and an environment,
// its INT and IN/OUT served by the same OS services and port bus as a native
// program's.
//
// Everything the core does happens on the program's own thread: a CGI call from
// the web server is queued for it and runs between two slices of the main routine
// or while it is in a service call, on the server's stack, with the main
// routine's processor state saved around it. A call that does not return within
// its instruction budget is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "qx9/cpu/cpu_debugger.h"
#include "qx9/cpu/cpu_engine.h"
#include "qx9/cpu/dos_arena.h"
#include "qx9/cpu/dos_image.h"
#include "qx9/cpu/guest_bios.h"
#include "qx9/cpu/guest_dos.h"
#include "qx9/cpu/guest_memory.h"
#include "qx9/cpu/guest_vectors.h"
#include "qx9/os/executable.h"

namespace qx9 {

class CpuExecutable : public Executable {
 public:
  static constexpr std::uint64_t kCallBudget = 50'000'000;
  // What each interrupt a call raises takes of its budget: serving one costs the
  // host as long as running that many instructions, so a loop of exceptions ends
  // as soon as a loop of instructions would.
  static constexpr std::uint64_t kInterruptInstructions = 256;

  // `name` is how the controller shows the program ("hello.com"). Throws
  // BadExecutable when the file is no DOS executable.
  CpuExecutable(std::string name, std::span<const std::byte> file);
  ~CpuExecutable() override;

  const std::string& name() const override { return name_; }
  Memory& memory() override { return memory_; }
  int run_main(ProgramTask& task, const std::string& command_tail) override;
  // A function inside a block of the program's memory.
  std::variant<CgiFunction, std::string> find_function(FarAddress address, CallingForm form) override;
  // On the program's own thread, between two slices of the main routine or in
  // one of its service calls.
  bool calls_on_own_thread() const override { return true; }
  // As CS:IP in the function's segment when it is still inside it.
  std::string where_now(const CgiFunction& function) const override;
  std::string main_routine_now() const override;
  void call_function(ProgramTask& task, const CgiFunction& function, FarAddress record) override;
  std::string load_failure() const override { return load_failure_; }

  // A debugger on `link`: the program stops before its first instruction until a
  // client attaches. Before the program starts. While it holds the program,
  // `hold(task, true)` ... `hold(task, false)` with the program's task.
  using DeadlineHold = std::function<void(const ProgramTask* task, bool held)>;
  void debug_with(std::unique_ptr<GdbLink> link, DeadlineHold hold = {}) {
    gdb_link_ = std::move(link);
    deadline_hold_ = std::move(hold);
  }

 private:
  [[noreturn]] void run_main_routine(ProgramTask& task);
  // Whether the stop was the debugger's; it has been served.
  bool debug_stop(const CpuEngine::Stop& stop);
  // A fault stops in the debugger first, when one is attached.
  [[noreturn]] void fail(FaultKind kind, FarAddress at, const std::string& what);
  void after_debugger();
  void serve_interrupt(ProgramTask& task, int number);
  void serve_os(ProgramTask& task, OsRoutine routine, GuestRegisters registers, int number);
  void deliver(FarAddress handler, GuestRegisters registers);
  // Where the INT or the faulting instruction that raised `number` is.
  FarAddress raised_at(const GuestRegisters& registers, int number);
  // Code runs in the program's blocks only.
  void update_code_rights();

  std::string name_;
  DosImage image_;
  std::string load_failure_;  // written before the task finishes, read after
  GuestMemory memory_;
  DosArena arena_;
  std::uint16_t psp_ = 0;
  std::optional<GuestDos> dos_;
  GuestBios bios_;
  std::uint32_t arena_seen_ = 0;
  std::unique_ptr<CpuEngine> core_;
  // The same, for other threads' questions of where it is: null until it runs.
  std::atomic<const CpuEngine*> watched_core_{nullptr};
  // The main routine's last interrupt, for the same: kInterruptNoted | AH << 8 | number.
  static constexpr std::uint32_t kInterruptNoted = 1u << 16;
  std::atomic<std::uint32_t> last_interrupt_{0};
  std::unique_ptr<GdbLink> gdb_link_;
  DeadlineHold deadline_hold_;
  std::unique_ptr<CpuDebugger> debugger_;
};

}  // namespace qx9
