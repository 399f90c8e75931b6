// The web server's CGI service (interrupt 0xAB): the table of installed entries,
// the form-item calls and the server settings, in the register forms the programs
// use. Every input is checked; a misused call answers DX = -1 and says why.
//
// The web server finds an entry and holds it for one call without a lock: each slot
// of the table has one state word (generation, installed, calls in progress), so a
// removal, which takes the entry out and then waits until no call of it is left,
// never meets a call that found the entry before it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/machine/cpu_state.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/os/executable.h"
#include "qx9/os/server_settings.h"

namespace qx9 {

class ProgramTask;

class CgiService {
 public:
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::size_t kMaxPathBytes = 64;

  CgiService(ServerSettings& settings, Diagnostics& diagnostics) : settings_(settings), diagnostics_(diagnostics) {}

  // The interrupt 0xAB handler, for the calling task.
  void handle(CpuState& cpu, ProgramTask& caller);

  // A call of an installed entry: while it lives, the entry is not removed; once
  // it has taken its program, the program takes no other call.
  class Call {
   public:
    Call(Call&& other) noexcept;
    Call& operator=(Call&&) = delete;
    ~Call();

    ProgramTask& program() const { return *program_; }
    const CgiFunction& function() const { return *function_; }
    Memory& memory() const;
    // Takes the program for this call: if it is free now or within a few spins,
    // or waiting for it.
    bool try_take_program();
    void take_program();
    // Lets the program take its next call; the entry stays held until the end.
    void release_program();
    // Calls the function with the request record at `record`, in its calling form,
    // the program taken. Throws when it faults or breaks its form's rules.
    void invoke(FarAddress record) const;

   private:
    friend class CgiService;
    Call(CgiService& service, std::size_t slot);
    CgiService* service_;
    std::size_t slot_;
    ProgramTask* program_;
    const CgiFunction* function_;
    bool program_taken_ = false;
  };
  // The entry serving `path` (without its slash) for `method`, held for one call;
  // nothing when none is installed.
  std::optional<Call> begin_call(std::string_view path, std::int16_t method);

  // Removes whatever the program left installed, waiting for calls in progress;
  // returns the paths removed.
  std::vector<std::string> remove_all_of(ProgramTask& program);
  std::size_t installed_count() const;

 private:
  struct Slot {
    // generation << 32 | kInstalled | calls in progress
    std::atomic<std::uint64_t> state{0};
    std::array<std::atomic<char>, kMaxPathBytes + 1> path{};
    std::atomic<std::int16_t> method{0};
    // Written while the slot is free, read only by those who hold a call of it.
    ProgramTask* owner = nullptr;
    CgiFunction function;
  };
  static constexpr std::uint64_t kInstalled = std::uint64_t{1} << 31;
  static constexpr std::uint64_t kCallsMask = kInstalled - 1;
  static bool path_is(const Slot& slot, std::string_view path);
  static std::string path_of(const Slot& slot);

  void install(CpuState& cpu, ProgramTask& caller, CallingForm form);
  void remove(CpuState& cpu, ProgramTask& caller);
  void set_setting(CpuState& cpu, ProgramTask& caller, ServerSettings::Name name);
  void get_setting(CpuState& cpu, ProgramTask& caller, ServerSettings::Name name);
  void get_form_item(CpuState& cpu, ProgramTask& caller);
  void get_next_item(CpuState& cpu, ProgramTask& caller);
  void refuse(CpuState& cpu, const std::string& why);
  // Takes the slots out of the table, then waits on `waiter`'s thread until no
  // call of them is left.
  std::vector<std::string> take_out(ProgramTask& waiter, const std::vector<std::size_t>& slots, bool stoppable);
  void end_call(std::size_t slot);

  ServerSettings& settings_;
  Diagnostics& diagnostics_;
  std::mutex table_mutex_;  // installs and removals; calls take none
  std::array<Slot, kMaxEntries> slots_;
};

}  // namespace qx9
