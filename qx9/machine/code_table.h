// Code addresses: far addresses of host routines, each tagged with its calling form.
//
// A far code address is a code selector (SegmentTable::kFirstCodeSelector and up)
// and an index; it is never mapped as data, so reading it as data faults, and a data
// address taken for code is found in no entry. Calling a routine through the wrong
// form is refused instead of attempted.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <deque>
#include <string>

#include "qx9/machine/cpu_state.h"
#include "qx9/machine/far_ptr.h"

namespace qx9 {

enum class CallingForm {
  kStackStyle,      // far routine taking one far address argument
  kInterruptStyle,  // entered with the registers, leaves with IRET
};

const char* calling_form_name(CallingForm form);

using FarCode = FarPtr<const void>;
using StackRoutine = std::function<void(FarPtr<void> argument)>;
using InterruptRoutine = std::function<void(CpuState& cpu)>;

struct CodeEntry {
  CallingForm form;
  std::string name;
  StackRoutine stack_routine;          // kStackStyle
  InterruptRoutine interrupt_routine;  // kInterruptStyle
};

class CodeTable {
 public:
  static CodeTable& instance();

  // The same host routine (by identity `key`) always gets the same address.
  FarCode add_stack_routine(const void* key, std::string name, StackRoutine routine);
  FarCode add_interrupt_routine(const void* key, std::string name, InterruptRoutine routine);

  // The entry at the address, or null when it names no routine. Entries stay.
  const CodeEntry* find(FarCode address) const;

 private:
  FarCode add(const void* key, CodeEntry entry);
  mutable std::mutex mutex_;
  std::deque<std::pair<const void*, CodeEntry>> entries_;
};

}  // namespace qx9
