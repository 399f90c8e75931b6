#include "qx9/machine/code_table.h"

#include <stdexcept>

namespace qx9 {

const char* calling_form_name(CallingForm form) {
  return form == CallingForm::kStackStyle ? "stack-style" : "register-style";
}

CodeTable& CodeTable::instance() {
  static CodeTable table;
  return table;
}

FarCode CodeTable::add(const void* key, CodeEntry entry) {
  std::lock_guard lock(mutex_);
  std::size_t index = 0;
  for (; index < entries_.size(); ++index) {
    if (entries_[index].first == key) break;
  }
  if (index == entries_.size()) {
    if (index >= 0x10000u * (0x10000u - SegmentTable::kFirstCodeSelector))
      throw std::runtime_error("code table full");
    entries_.emplace_back(key, std::move(entry));
  }
  return FarCode(static_cast<std::uint16_t>(SegmentTable::kFirstCodeSelector + (index >> 16)),
                 static_cast<std::uint16_t>(index));
}

FarCode CodeTable::add_stack_routine(const void* key, std::string name, StackRoutine routine) {
  return add(key, {CallingForm::kStackStyle, std::move(name), std::move(routine), {}});
}

FarCode CodeTable::add_interrupt_routine(const void* key, std::string name, InterruptRoutine routine) {
  return add(key, {CallingForm::kInterruptStyle, std::move(name), {}, std::move(routine)});
}

const CodeEntry* CodeTable::find(FarCode address) const {
  if (address.segment() < SegmentTable::kFirstCodeSelector) return nullptr;
  const std::size_t index =
      std::size_t{static_cast<std::uint16_t>(address.segment() - SegmentTable::kFirstCodeSelector)} << 16 |
      address.offset();
  std::lock_guard lock(mutex_);
  if (index >= entries_.size()) return nullptr;
  return &entries_[index].second;
}

}  // namespace qx9
