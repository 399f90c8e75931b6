// The id the port bus and the boards know a program task by: they sit below the
// operating system and take it as an opaque number.
#pragma once

#include "qx9/machine/port_bus.h"
#include "qx9/os/program_task.h"

namespace qx9 {

inline BusTask bus_task(const ProgramTask& task) { return reinterpret_cast<BusTask>(&task); }

}  // namespace qx9
