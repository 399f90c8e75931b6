/*
 * Collects the linked programs in one table, which registrars fill as they are constructed.
 * Listing works on a sorted copy, lookup on the table itself.
 */
#include "qx9/runtime/program_registry.h"

#include <algorithm>
#include <cstring>

namespace qx9 {
namespace {

// Filled during static initialisation, before main: a function-local table.
std::vector<ProgramEntry>& table() {
  // Built on first use, so a registrar in another source file finds it ready whatever the order of
  // static initialisation.
  static std::vector<ProgramEntry> programs;
  return programs;
}

}  // namespace

ProgramRegistrar::ProgramRegistrar(const char* name, MainRoutine main, ProgramKind kind) {
  table().push_back({name, main, kind});
}

std::vector<ProgramEntry> linked_programs() {
  std::vector<ProgramEntry> programs = table();
  std::sort(programs.begin(), programs.end(),
            [](const ProgramEntry& a, const ProgramEntry& b) { return std::strcmp(a.name, b.name) < 0; });
  return programs;
}

const ProgramEntry* find_program(const std::string& name) {
  for (const ProgramEntry& entry : table()) {
    // Points into the table, so a later registration may invalidate it.
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

}  // namespace qx9
