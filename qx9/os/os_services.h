// The operating system's interrupt handlers: DOS (0x21), the CGI service (0xAB),
// the task wait (0xAC) and the hardware setup call (0xA2). Each serves the task
// that raised it.
#pragma once

#include "qx9/os/interrupt_vectors.h"

namespace qx9 {

constexpr int kDosInterrupt = 0x21;
constexpr int kCgiInterrupt = 0xAB;
constexpr int kTaskInterrupt = 0xAC;
constexpr int kHardwareInterrupt = 0xA2;

void install_os_services(InterruptVectors& vectors);

}  // namespace qx9
