// What runs as a program on the controller: native code linked into the simulator
// (native_executable.h), or a 16-bit executable on a CPU core. The operating
// system reaches a program's memory, main routine and CGI functions only through
// this, so its services are written once for both.
#pragma once

#include <stdexcept>
#include <string>
#include <variant>

#include "qx9/machine/code_table.h"
#include "qx9/machine/far_address.h"
#include "qx9/machine/memory.h"

namespace qx9 {

class ProgramTask;

// A CGI function as the CGI service installed it.
struct CgiFunction {
  FarAddress address;
  CallingForm form = CallingForm::kStackStyle;
  std::string name;               // for diagnostics
  const void* handle = nullptr;   // the executable's own
};

// A CGI function that broke its calling form's rules or answered nonsense.
class CgiCallFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Executable {
 public:
  virtual ~Executable() = default;

  virtual const std::string& name() const = 0;
  // What its far addresses reach.
  virtual Memory& memory() = 0;

  // Runs the main routine on the calling thread, the task's own, with the DOS
  // command tail; returns the exit value. ProgramEnded and TaskStopped, and a fault
  // of the program's, pass through.
  virtual int run_main(ProgramTask& task, const std::string& command_tail) = 0;

  // The function at `address` when it is one of this program's of `form`, else why
  // it is none.
  virtual std::variant<CgiFunction, std::string> find_function(FarAddress address, CallingForm form) = 0;
  // Where the call of `function` in progress is now, for a call past its deadline;
  // any thread may ask. Empty when the executable cannot tell.
  virtual std::string where_now(const CgiFunction& /*function*/) const { return {}; }
  // The same for the main routine, for one that does not come to a wait or an end,
  // with the last service call it made when the executable knows it.
  virtual std::string main_routine_now() const { return {}; }
  // Whether its CGI functions run only on the program's own thread (a CPU core the
  // main routine shares), or on any thread.
  virtual bool calls_on_own_thread() const { return false; }
  // Calls the function for one request, with the request record at `record`, on
  // behalf of `task`, on a thread where its calls run. Throws a fault, or
  // CgiCallFault, when the function misbehaves.
  virtual void call_function(ProgramTask& task, const CgiFunction& function, FarAddress record) = 0;
  // Why run_main could not load the program (no room for it, say), once its task
  // has finished; empty when it was loaded.
  virtual std::string load_failure() const { return {}; }
};

}  // namespace qx9
