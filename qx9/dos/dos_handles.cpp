/*
 * Keeps a program's handles as a fixed table of slots, each empty or holding a standard device or
 * a shared reference to an open file. Opening and duplicating both go through add, which takes the
 * lowest free slot. Duplicates copy the reference, not the file, so they share its position, and
 * the file closes when its last slot is emptied.
 */
#include "qx9/dos/dos_handles.h"

#include <algorithm>
#include <vector>

namespace qx9 {

DosHandles::DosHandles() {
  slots_[0] = slots_[1] = slots_[2] = StandardDevice::kConsole;
  slots_[3] = StandardDevice::kAuxiliary;
  slots_[4] = StandardDevice::kPrinter;
}

std::variant<std::uint16_t, DosError> DosHandles::add(DosStream stream) {
  for (std::size_t handle = 0; handle < slots_.size(); ++handle) {
    if (slots_[handle]) continue;
    slots_[handle] = std::move(stream);
    return static_cast<std::uint16_t>(handle);
  }
  return DosError::kTooManyOpenFiles;
}

DosStream* DosHandles::find(std::uint16_t handle) {
  if (handle >= slots_.size() || !slots_[handle]) return nullptr;
  return &*slots_[handle];
}

DosError DosHandles::close(std::uint16_t handle) {
  if (find(handle) == nullptr) return DosError::kInvalidHandle;
  slots_[handle].reset();
  return DosError::kNone;
}

std::variant<std::uint16_t, DosError> DosHandles::duplicate(std::uint16_t handle) {
  const DosStream* stream = find(handle);
  if (stream == nullptr) return DosError::kInvalidHandle;
  return add(*stream);
}

DosError DosHandles::duplicate_onto(std::uint16_t handle, std::uint16_t target) {
  const DosStream* stream = find(handle);
  if (stream == nullptr || target >= slots_.size()) return DosError::kInvalidHandle;
  // The assignment drops what the target held, closing that file if this was its last handle. Both
  // numbers are checked first, so a bad one leaves the table unchanged.
  if (handle != target) slots_[target] = *stream;
  return DosError::kNone;
}

std::array<std::uint8_t, DosHandles::kHandles> DosHandles::job_file_table() const {
  constexpr std::uint8_t kClosed = 0xFF, kFirstFile = 3;
  std::array<std::uint8_t, kHandles> table;
  std::vector<const DosFile*> files;
  for (std::size_t handle = 0; handle < slots_.size(); ++handle) {
    const std::optional<DosStream>& slot = slots_[handle];
    if (!slot) {
      table[handle] = kClosed;
    } else if (const auto* file = std::get_if<std::shared_ptr<DosFile>>(&*slot)) {
      // Duplicates get the same number. With files A and B on handles 5 and 6 and a duplicate of A
      // on 7, the entries are 3, 4, 3.
      auto known = std::find(files.begin(), files.end(), file->get());
      if (known == files.end()) known = files.insert(files.end(), file->get());
      table[handle] = static_cast<std::uint8_t>(kFirstFile + (known - files.begin()));
    } else {
      static constexpr std::uint8_t kDevices[] = {1, 0, 2};  // console, auxiliary, printer
      // Indexed by the value of StandardDevice, so kDevices must follow the order of that enum.
      table[handle] = kDevices[static_cast<std::size_t>(std::get<StandardDevice>(*slot))];
    }
  }
  return table;
}

std::size_t DosHandles::close_all() {
  std::size_t files = 0;
  for (std::optional<DosStream>& slot : slots_) {
    // Counts handles, not files: one file held by two handles adds two.
    if (slot && std::holds_alternative<std::shared_ptr<DosFile>>(*slot)) ++files;
    slot.reset();
  }
  return files;
}

}  // namespace qx9
