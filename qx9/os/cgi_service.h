// The web server's CGI service (interrupt 0xAB): the table of installed entries,
// the form-item calls and the server settings, in the register forms the programs
// use. Every input is checked; a misused call answers DX = -1 and says why.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cgi/CGI.h"
#include "qx9/machine/code_table.h"
#include "qx9/machine/cpu_state.h"
#include "qx9/os/server_settings.h"

namespace qx9 {

class ProgramTask;

class CgiService {
 public:
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::size_t kMaxPathBytes = 64;

  explicit CgiService(ServerSettings& settings) : settings_(settings) {}

  // The interrupt 0xAB handler, for the calling task.
  void handle(CpuState& cpu, ProgramTask& caller);

  struct Installed;
  // A call of an installed entry in progress: while it lives, the entry is not
  // removed and its program takes no other call.
  class Call {
   public:
    Call(CgiService& service, std::shared_ptr<Installed> entry);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ProgramTask& program() const;
    const CodeEntry& routine() const;
    const std::string& name() const;

   private:
    CgiService& service_;
    std::shared_ptr<Installed> entry_;
    std::unique_lock<std::mutex> program_lock_;
  };
  // The entry serving `path` (without its slash) for `method`, held for one call;
  // null when none is installed.
  std::unique_ptr<Call> begin_call(const std::string& path, std::int16_t method);

  // Removes whatever the program left installed; returns the paths removed.
  std::vector<std::string> remove_all_of(const ProgramTask& program);
  std::size_t installed_count() const;

 private:
  void install(CpuState& cpu, ProgramTask& caller, CallingForm form);
  void remove(CpuState& cpu, ProgramTask& caller);
  void set_setting(CpuState& cpu, ServerSettings::Name name);
  void get_setting(CpuState& cpu, ServerSettings::Name name);
  void get_form_item(CpuState& cpu);
  void get_next_item(CpuState& cpu);
  // Takes the entries `which` selects out of the table once no call of them is left.
  std::vector<std::shared_ptr<Installed>> take_out(std::unique_lock<std::mutex>& lock,
                                                   const std::function<bool(const Installed&)>& which);

  ServerSettings& settings_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<Installed>> entries_;
};

}  // namespace qx9
