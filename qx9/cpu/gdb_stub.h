// A debugger's view of one 16-bit program, over the remote serial protocol: the
// commands gdb sends while the program is stopped, answered against a GdbTarget,
// until it resumes.
//
// The registers are i386's, as gdb lays them out for i8086 too (eax..edi, eip,
// eflags, cs, ss, ds, es, fs, gs, then the FPU's, always zero here), and the target
// description says so with the architecture i8086. Addresses are linear, segment *
// 16 + offset, and so is the program counter: eip holds CS * 16 + IP, so `break
// *ADDR`, `x/i $pc` and `stepi` mean what they do on flat memory; the other
// registers hold their 16-bit values.
//
// Used on the program's thread only, like the CPU core it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/cpu/debug_points.h"
#include "qx9/cpu/gdb_link.h"
#include "qx9/cpu/gdb_registers.h"
#include "qx9/cpu/gdb_target.h"

namespace qx9 {

// Signal numbers as the protocol has them.
enum class GdbSignal { kInterrupt = 2, kIllegal = 4, kTrap = 5, kArithmetic = 8, kSegmentation = 11 };

struct GdbStop {
  GdbSignal signal = GdbSignal::kTrap;
  bool breakpoint = false;           // stopped before a breakpoint's instruction
  std::optional<DebugPoint> watch;   // stopped after an access to its range
  std::uint32_t watched_address = 0; // the byte of it the access touched
};

class GdbStub {
 public:
  static constexpr std::size_t kMaxBreakpoints = 64;
  static constexpr std::size_t kMaxWatchpoints = 16;

  enum class Resume { kContinue, kStep, kKill };

  GdbStub(GdbLink& link, GdbTarget& target) : link_(link), target_(target) {}

  bool attached() const { return link_.connected(); }
  // The program stopped: answers the debugger until it resumes. With no client
  // connected it goes on at once, unless `wait_for_client`; a client that goes
  // away, or detaches, takes its breakpoints and watchpoints with it and lets
  // the program run on, whether it was stopped or running then.
  Resume stopped(const GdbStop& why, bool wait_for_client = false);
  // Asked by the core's stop poll while the program runs: the client's stop
  // byte, a new client, or the client gone.
  bool stop_requested();
  // The program has ended with `exit_value`: the client is told, and let go.
  void exited(int exit_value);

 private:
  struct Reply {
    std::string text;
    std::optional<Resume> resume;
  };
  Reply answer(std::string_view packet);
  std::string stop_reply() const;
  std::string read_memory(std::string_view request);
  std::string write_memory(std::string_view request, bool binary);
  std::string change_point(std::string_view request, bool insert);
  std::string features(std::string_view request) const;
  std::optional<Resume> resume_at(std::string_view address, Resume how);
  Reply resume_vcont(std::string_view actions);
  void let_go();

  GdbLink& link_;
  GdbTarget& target_;
  GdbRegisters registers_{target_};
  std::vector<DebugPoint> points_;
  GdbStop last_stop_;
};

}  // namespace qx9
