/*
 * Prefixes each text and hands it to one sink; the tier switches are atomics read without the
 * mutex, which guards the sink and the keys already said.
 */
#include "qx9/machine/diagnostics.h"

#include <cstdio>

namespace qx9 {

Diagnostics::Diagnostics(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) {
    sink_ = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stderr);
    };
  }
  for (auto& tier : enabled_) tier = true;
  enable(DiagnosticTier::kTrace, false);
}

void Diagnostics::enable(DiagnosticTier tier, bool on) {
  enabled_[static_cast<std::size_t>(tier)].store(on, std::memory_order_relaxed);
}

void Diagnostics::emit(std::string_view text) {
  std::string line = "qx9: ";
  line += text;
  // Held while the sink runs, so lines never interleave; a sink must not emit through the same
  // object.
  std::lock_guard lock(mutex_);
  sink_(line);
}

bool Diagnostics::first_time(std::uint32_t key) {
  std::lock_guard lock(mutex_);
  // The key is used up even if its tier is off at the time.
  return said_once_.insert(key).second;
}

std::string printable(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Replaced byte for byte, so the length stays: a two-byte UTF-8 letter becomes "..".
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  }
  return line;
}

}  // namespace qx9
