// How much the process may use: the CPUs it may run on, and open files.
#pragma once

#include <cstddef>

namespace qx9 {

// CPUs in this process's affinity mask (at least 1).
unsigned affinity_cpus();

// The soft open-file limit in force.
std::size_t open_file_limit();

// Connections the front end may hold with `open_files` descriptors: one each,
// less a reserve for the drive's files, the programs and the listening sockets.
unsigned connection_capacity(std::size_t open_files);

}  // namespace qx9
