// What DOS needs of the program that calls it, which the OS's program task gives:
// the program's own DOS state and the controller's, its memory and console, and
// the two things only its task can do (serve what is queued for it while it waits
// for input, and end its main routine).
#pragma once

#include <string>
#include <string_view>

#include "qx9/machine/diagnostics.h"
#include "qx9/machine/memory.h"

namespace qx9 {

struct DosProcess;
class DosSystem;

class DosCaller {
 public:
  virtual const std::string& name() const = 0;
  virtual Memory& memory() const = 0;
  virtual DosProcess& dos() = 0;
  virtual DosSystem& dos_system() = 0;
  virtual Diagnostics& diagnostics() = 0;
  virtual void write_console(std::string_view bytes) const = 0;
  // Between two looks for input that has not come: runs the calls queued for the
  // program; throws when the program is asked to stop.
  virtual void serve_while_waiting() = 0;
  // DOS function 4Ch: the main routine ends with `exit_value`.
  [[noreturn]] virtual void end_program(int exit_value) = 0;

 protected:
  ~DosCaller() = default;
};

}  // namespace qx9
