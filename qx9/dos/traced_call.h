// A DOS or BIOS call as the trace of calls keeps it (dos_call_log.h): the
// registers it came with and went back with, how it ended, and the texts in the
// program's memory that it was given or gave (a file name, the bytes written or
// read, a name found), copied at the call, as the program's memory changes after.
// A plain record, so the log's ring copies it without a lock; it is put into words
// only on the reader's thread, by the describer of its lane.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qx9/machine/cpu_state.h"
#include "qx9/machine/far_address.h"

namespace qx9 {

// At most the first kKeptBytes of a text: a DOS path is shorter, a buffer is cut.
struct TracedText {
  static constexpr std::size_t kKeptBytes = 64;

  FarAddress at;
  bool readable = false;  // false: nothing could be read at `at`
  bool cut = false;       // the text goes on past what is kept
  std::uint8_t kept_size = 0;
  std::array<char, kKeptBytes> bytes{};

  std::string_view kept() const { return {bytes.data(), kept_size}; }
};

enum class CallEnd : std::uint8_t {
  kReturned,
  kRefused,  // a function not provided, refused as DOS refuses it
  kFaulted,  // a fault, whose own line says what and where
  kLeft,     // left without an answer: the program ended (4Ch) or was stopped
};

struct TracedCall {
  // Appends the call's words, after the program's name, to `line`.
  using Describe = void (*)(const TracedCall& call, std::string& line);

  Describe describe = nullptr;
  const char* family = "dos";  // the word the line starts with: "dos" or "bios"
  std::uint32_t program = 0;   // the log's number for the program's name
  std::uint8_t interrupt = 0;
  CallEnd end = CallEnd::kReturned;
  CpuState before, after;
  std::array<TracedText, 2> texts{};
};

}  // namespace qx9
