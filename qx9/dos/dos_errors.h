// The error codes DOS answers in AX with the carry set, and 59h's description of
// the last one.
#pragma once

#include <cstdint>

namespace qx9 {

enum class DosError : std::uint16_t {
  kNone = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kArenaDestroyed = 7,
  kNoMemory = 8,
  kBadBlock = 9,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kFileExists = 80,
};

// What 59h answers besides the code: BH class, BL suggested action, CH locus.
struct DosErrorClass {
  std::uint8_t error_class, action, locus;
};
DosErrorClass classify(DosError error);

}  // namespace qx9
