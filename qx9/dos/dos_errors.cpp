/*
 * Sorts a DOS error code into the class, suggested action and locus that function 59h reports
 * beside it. It keeps no state, so the caller passes in the code it remembered.
 */
#include "qx9/dos/dos_errors.h"

namespace qx9 {
namespace {

// Classes, actions and loci as DOS numbers them.
constexpr std::uint8_t kOutOfResource = 1, kAuthorization = 3, kApplication = 7, kNotFound = 8, kAlreadyExists = 12;
constexpr std::uint8_t kAbort = 4, kUser = 3, kRetry = 1;
constexpr std::uint8_t kUnknownLocus = 1, kBlockDevice = 2, kMemoryLocus = 5;

}  // namespace

DosErrorClass classify(DosError error) {
  switch (error) {
    case DosError::kNone: return {0, 0, 0};
    case DosError::kFileNotFound:
    case DosError::kPathNotFound:
    case DosError::kNoMoreFiles:
    case DosError::kInvalidDrive: return {kNotFound, kUser, kBlockDevice};
    case DosError::kTooManyOpenFiles: return {kOutOfResource, kAbort, kUnknownLocus};
    case DosError::kAccessDenied:
    case DosError::kCurrentDirectory: return {kAuthorization, kUser, kBlockDevice};
    case DosError::kFileExists: return {kAlreadyExists, kUser, kBlockDevice};
    case DosError::kArenaDestroyed:
    case DosError::kNoMemory:
    case DosError::kBadBlock: return {kOutOfResource, kRetry, kMemoryLocus};
    // Takes the codes not listed above, such as kInvalidFunction, kInvalidHandle, kInvalidAccess
    // and kNotSameDevice: mistakes of the program itself, with no device to point to.
    default: return {kApplication, kAbort, kUnknownLocus};
  }
}

}  // namespace qx9
