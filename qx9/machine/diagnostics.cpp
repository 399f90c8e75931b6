#include "qx9/machine/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace qx9 {
namespace {

std::mutex sink_mutex;
DiagnosticSink current_sink;

}  // namespace

void diagnostic(const std::string& text) {
  const std::string line = "qx9: " + text;
  std::lock_guard lock(sink_mutex);
  if (current_sink) {
    current_sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(sink_mutex);
  DiagnosticSink previous = std::move(current_sink);
  current_sink = std::move(sink);
  return previous;
}

}  // namespace qx9
