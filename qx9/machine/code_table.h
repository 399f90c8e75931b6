// Code addresses of a controller: far addresses of the native programs' host
// routines, each tagged with its calling form.
//
// A far code address is a code selector (SegmentTable::kFirstCodeSelector and up)
// and an index; it is never mapped as data, so reading it as data faults, and a data
// address taken for code is found in no entry. Calling a routine through the wrong
// form is refused instead of attempted.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  static constexpr std::size_t kCapacity = 4096;

  CodeTable();
  ~CodeTable();
  CodeTable(const CodeTable&) = delete;
  CodeTable& operator=(const CodeTable&) = delete;

  // The same host routine (by identity `key`) always gets the same address.
  // Throws when the table is full.
  FarCode add_stack_routine(const void* key, std::string name, StackRoutine routine);
  FarCode add_interrupt_routine(const void* key, std::string name, InterruptRoutine routine);

  // The entry at the address, or null when it names no routine. Entries stay for
  // the table's life; finding one takes no lock.
  const CodeEntry* find(FarCode address) const;

 private:
  FarCode add(const void* key, CodeEntry entry);

  std::mutex add_mutex_;
  std::array<const void*, kCapacity> keys_{};
  std::array<std::unique_ptr<const CodeEntry>, kCapacity> entries_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace qx9
