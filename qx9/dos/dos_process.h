// What DOS keeps for each program: its handles, its current directory (each
// program has its own), its disk transfer area, its searches, the last error, the
// break flag, and where its console input comes from.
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

// A search of find first and next: its directory as find first listed it, so each
// find next goes on where the last one stopped.
struct DosSearch {
  std::vector<DosEntry> entries;
  std::uint32_t id = 0;  // which search of the program's it is
};

struct DosProcess {
  explicit DosProcess(std::shared_ptr<ConsoleInput> console_input) : input(std::move(console_input)) {}

  std::mutex mutex;
  std::shared_ptr<ConsoleInput> input;
  DosHandles handles;
  DosDirectory current;
  FarAddress transfer_area;  // the DTA; the PSP's 80h for a 16-bit program
  DosError last_error = DosError::kNone;
  bool break_check = false;
  // Numbered as a DTA's search state names them; a new one takes the place of
  // the oldest when all are taken.
  std::vector<DosSearch> searches;
  std::size_t oldest_search = 0;
  std::uint32_t searches_started = 0;
};

}  // namespace qx9
