// The operating system's interrupt handlers: DOS (0x21), the CGI service (0xAB),
// the task wait (0xAC) and the hardware setup call (0xA2). Each serves the task
// that raised it.
#pragma once

#include "qx9/os/interrupt_vectors.h"

namespace qx9 {

// The other three numbers are the programs' own (cgi/CGI.h): the OS answers there.
constexpr int kDosInterrupt = 0x21;

void install_os_services(InterruptVectors& vectors);

}  // namespace qx9
