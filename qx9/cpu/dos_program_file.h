// A 16-bit program as the launcher takes it from the host: a file whose name ends
// in .COM or .EXE, in any case.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "qx9/cpu/cpu_executable.h"

namespace qx9 {

bool names_dos_program(std::string_view name);

// The program in the file, shown by the file's name. Throws BadExecutable when the
// file cannot be read or holds no DOS executable.
std::unique_ptr<CpuExecutable> read_dos_program(const std::filesystem::path& path);

}  // namespace qx9
