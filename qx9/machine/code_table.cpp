/*
 * Registers host routines under far addresses whose offset is the routine's index in two parallel
 * arrays, and turns such an address back into its entry. Adding is serialised by a mutex, while
 * lookup relies on the atomic count alone.
 */
#include "qx9/machine/code_table.h"

#include <stdexcept>

namespace qx9 {

const char* calling_form_name(CallingForm form) {
  return form == CallingForm::kStackStyle ? "stack-style" : "register-style";
}

CodeTable::CodeTable() = default;
CodeTable::~CodeTable() = default;

FarCode CodeTable::add(const void* key, CodeEntry entry) {
  std::lock_guard lock(add_mutex_);
  const std::size_t count = count_.load(std::memory_order_relaxed);
  // A key already present keeps its first entry: the form, name and routine passed now are
  // dropped.
  std::size_t index = 0;
  while (index < count && keys_[index] != key) ++index;
  if (index == count) {
    if (count == kCapacity) throw std::runtime_error("code table full");
    keys_[index] = key;
    entries_[index] = std::make_unique<const CodeEntry>(std::move(entry));
    // Stored last, with release, to pair with the acquire in find: a reader that sees count 6 also
    // sees entry 5 filled.
    count_.store(count + 1, std::memory_order_release);
  }
  return FarCode(SegmentTable::kFirstCodeSelector, static_cast<std::uint16_t>(index));
}

FarCode CodeTable::add_stack_routine(const void* key, std::string name, StackRoutine routine) {
  return add(key, {CallingForm::kStackStyle, std::move(name), std::move(routine), {}});
}

FarCode CodeTable::add_interrupt_routine(const void* key, std::string name, InterruptRoutine routine) {
  return add(key, {CallingForm::kInterruptStyle, std::move(name), {}, std::move(routine)});
}

const CodeEntry* CodeTable::find(FarCode address) const {
  if (address.segment() != SegmentTable::kFirstCodeSelector) return nullptr;
  if (address.offset() >= count_.load(std::memory_order_acquire)) return nullptr;
  return entries_[address.offset()].get();
}

}  // namespace qx9
