// What the simulator says about a program's mistakes: one line each, on stderr by
// default, into a capture in tests. The program keeps running.
#pragma once

#include <functional>
#include <string>

namespace qx9 {

using DiagnosticSink = std::function<void(const std::string& line)>;

// Prints "qx9: <text>" through the current sink.
void diagnostic(const std::string& text);
// Replaces the sink; an empty function restores stderr. Returns the previous sink.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

}  // namespace qx9
