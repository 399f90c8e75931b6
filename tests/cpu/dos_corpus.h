// The DOS corpus (tests/cpu/dos): its programs, each with its standard input
// when it has one, and the drive they run on, as recorded under dosbox.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cpu/cpu_test_files.h"

namespace qx9::testing {

inline const std::filesystem::path kCorpus = QX9_SOURCE_DIR "/tests/cpu/dos";

// Memory when the host has it: on a journalled disk, 10,000 truncations of one
// file wait on the journal for seconds.
inline std::filesystem::path scratch_directory() {
  const std::filesystem::path memory = "/dev/shm";
  return ::access(memory.c_str(), W_OK) == 0 ? memory : std::filesystem::temp_directory_path();
}

// When the recording dated the drive's files: 2024-03-05 10:20:30, local time.
inline std::time_t recorded_time() {
  std::tm stamp{};
  stamp.tm_year = 2024 - 1900;
  stamp.tm_mon = 3 - 1;
  stamp.tm_mday = 5;
  stamp.tm_hour = 10;
  stamp.tm_min = 20;
  stamp.tm_sec = 30;
  stamp.tm_isdst = -1;
  return std::mktime(&stamp);
}

// A fresh copy of the corpus's drive, every file dated as the recording dated it.
inline std::filesystem::path fresh_drive(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path drive = scratch_directory() / ("qx9-dos-corpus-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(drive);
  fs::copy(kCorpus / "drive", drive, fs::copy_options::recursive);
  const timespec times[2] = {{recorded_time(), 0}, {recorded_time(), 0}};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive)) {
    if (entry.is_regular_file()) utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
  }
  return drive;
}

struct CorpusProgram {
  std::string name, file;
};

inline void PrintTo(const CorpusProgram& program, std::ostream* out) { *out << program.name; }

inline std::vector<CorpusProgram> corpus() {
  std::vector<CorpusProgram> programs;
  std::istringstream lines(file_text(kCorpus / "corpus.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    CorpusProgram program;
    words >> program.name >> program.file;
    programs.push_back(program);
  }
  return programs;
}

// The program's standard input: tests/cpu/dos/NAME.in, when there is one.
inline std::filesystem::path corpus_input(const CorpusProgram& program) {
  return kCorpus / (program.name + ".in");
}

}  // namespace qx9::testing
