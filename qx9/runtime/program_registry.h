// How a program makes itself known to the controller's loader: by name, with its
// main routine and whether it is a resident web program or a console tool.
#pragma once

#include <string>
#include <vector>

#include "qx9/os/native_executable.h"

namespace qx9 {

enum class ProgramKind { kWeb, kConsole };

struct ProgramEntry {
  const char* name;
  MainRoutine main;
  ProgramKind kind;
};

// Every program linked into this executable, sorted by name.
std::vector<ProgramEntry> linked_programs();
const ProgramEntry* find_program(const std::string& name);

struct ProgramRegistrar {
  ProgramRegistrar(const char* name, MainRoutine main, ProgramKind kind);
};

}  // namespace qx9

// At the end of a program's source: QX9_PROGRAM(reqecho, reqecho_main, kWeb);
#define QX9_PROGRAM(name, main, kind) \
  static const qx9::ProgramRegistrar name##_registrar { #name, main, qx9::ProgramKind::kind }
