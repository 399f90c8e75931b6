/*
 * Merges the output of several programs into one function. console() gives a program an index into
 * held_ and a sink that passes its bytes to write(), where mutex_ guards held_ and the calls to
 * output_.
 */
#include "qx9/program_consoles.h"

namespace qx9 {

ProgramConsoles::ProgramConsoles(bool prefixed, Output output, Copy copy)
    : prefixed_(prefixed), output_(std::move(output)), copy_(std::move(copy)) {}

ProgramConsoles::~ProgramConsoles() {
  for (const Held& held : held_) {
    if (!held.line.empty()) output_(held.prefix + held.line);
  }
}

ConsoleSink ProgramConsoles::console(const std::string& name) {
  std::lock_guard lock(mutex_);
  const std::size_t program = held_.size();
  held_.push_back({name + " | ", ""});
  // The sink keeps this and an index, since held_ may move its elements as it grows; it must not
  // outlive this object.
  return [this, program](std::string_view bytes) { write(program, bytes); };
}

void ProgramConsoles::write(std::size_t program, std::string_view bytes) {
  // Called before the lock is taken, so mutex_ does not serialise the copies.
  if (copy_) copy_(program, bytes);
  std::lock_guard lock(mutex_);
  if (!prefixed_) return output_(bytes);
  Held& held = held_[program];
  std::string whole;
  for (const char byte : bytes) {
    held.line += byte;
    // A 5000-byte line goes out as 4096 bytes with no line end added, then the rest behind a
    // second prefix.
    if (byte == '\n' || held.line.size() == kMaxLineBytes) {
      whole += held.prefix + held.line;
      held.line.clear();
    }
  }
  if (!whole.empty()) output_(whole);
}

}  // namespace qx9
