// What DOS keeps for each program: its handles, its current directory (each
// program has its own), its disk transfer area, the directories its searches
// run in, the last error, the break flag, and where its console input comes from.
// A native program's CGI functions call DOS on other threads than its main
// routine: one call at a time holds `mutex`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qx9/dos/console_input.h"
#include "qx9/dos/dos_errors.h"
#include "qx9/dos/dos_handles.h"
#include "qx9/dos/dos_names.h"
#include "qx9/machine/far_address.h"

namespace qx9 {

struct DosProcess {
  explicit DosProcess(std::shared_ptr<ConsoleInput> console_input) : input(std::move(console_input)) {}

  std::mutex mutex;
  std::shared_ptr<ConsoleInput> input;
  DosHandles handles;
  DosDirectory current;
  FarAddress transfer_area;  // the DTA; the PSP's 80h for a 16-bit program
  DosError last_error = DosError::kNone;
  bool break_check = false;
  // The directories of find first, numbered as a DTA's search state names them.
  std::vector<DosDirectory> searched;
};

}  // namespace qx9
