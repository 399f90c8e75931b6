/*
 * Writes logged calls as diagnostic lines from a background thread. The thread reads the log,
 * rests, then waits for news, while say_now() lets others read at once. The reading_ lock keeps
 * them to one reader at a time, as the log requires, and guards the reused line_.
 */
#include "qx9/dos/dos_call_lines.h"

namespace qx9 {
namespace {

// A reader with nothing new still looks once a day, which nobody sees.
constexpr std::chrono::hours kNoLook{24};

}  // namespace

DosCallLines::DosCallLines(DosCallLog& log, Diagnostics& diagnostics) : log_(log), diagnostics_(diagnostics) {
  log_.start();
  thread_ = std::thread([this] { run(); });
}

DosCallLines::~DosCallLines() {
  log_.stop();
  // Set before wake(), or the thread could find it still false and go back to its long wait,
  // holding up join().
  stopping_ = true;
  log_.wake();
  thread_.join();
  say_now();
}

void DosCallLines::say_now() {
  std::lock_guard lock(reading_);
  log_.read(*this);
}

void DosCallLines::run() {
  using Clock = std::chrono::steady_clock;
  const auto stopping = [this] { return stopping_.load(); };
  while (!stopping()) {
    say_now();
    log_.sleep(Clock::now() + kPace, stopping);
    log_.wait(Clock::now() + kNoLook, stopping);
  }
}

void DosCallLines::missed(std::uint64_t calls) {
  diagnostics_.say(DiagnosticTier::kDosCalls, "dos: {} calls came faster than stderr took them: not said", calls);
}

void DosCallLines::call(const TracedCall& call, const std::string& program) {
  if (!diagnostics_.enabled(DiagnosticTier::kDosCalls)) return;
  line_.assign(call.family);
  line_ += ": ";
  line_ += program;
  line_ += ": ";
  call.describe(call, line_);
  diagnostics_.say(DiagnosticTier::kDosCalls, "{}", line_);
}

}  // namespace qx9
