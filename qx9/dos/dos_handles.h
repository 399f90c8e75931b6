// A program's file handles, as the job file table of its PSP numbers them: 0 to 4
// the standard devices (input, output, error, auxiliary, printer) at the start,
// the lowest free number for each file opened, 20 in all. A duplicate shares the
// file and its position.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "qx9/dos/dos_drive.h"

namespace qx9 {

enum class StandardDevice : std::uint8_t { kConsole, kAuxiliary, kPrinter };
using DosStream = std::variant<StandardDevice, std::shared_ptr<DosFile>>;

class DosHandles {
 public:
  static constexpr std::size_t kHandles = 20;

  DosHandles();

  // The new handle, or error 4 when all are taken.
  std::variant<std::uint16_t, DosError> add(DosStream stream);
  // Null when `handle` is not open.
  DosStream* find(std::uint16_t handle);
  DosError close(std::uint16_t handle);
  std::variant<std::uint16_t, DosError> duplicate(std::uint16_t handle);
  // `target` made a duplicate of `handle`, closed first if it was open.
  DosError duplicate_onto(std::uint16_t handle, std::uint16_t target);
  // Closes every handle; how many of them held a file.
  std::size_t close_all();
  // The table as a PSP holds it: per handle the number of what it is open on in
  // DOS's file table (0 the auxiliary device, 1 the console, 2 the printer, 3 on
  // the files in order), 0xFF when closed.
  std::array<std::uint8_t, kHandles> job_file_table() const;

 private:
  std::array<std::optional<DosStream>, kHandles> slots_;
};

}  // namespace qx9
