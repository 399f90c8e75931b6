// A DOS header that reaches up into the program tasks of the OS it serves: the
// layer check must refuse it.
#pragma once

#include "qx9/os/program_task.h"
