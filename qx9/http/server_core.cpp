/*
 * Turns the refusals counted by the workers into log lines. A flush swaps each counter for zero
 * and words what it got from a table indexed by the kind's number, so two flushes at once never
 * report the same refusal twice.
 */
#include "qx9/http/server_core.h"

#include <string_view>

namespace qx9 {
namespace {

struct RefusalText {
  std::string_view what;
  int status;  // 0: closed without an answer
};

// Rows stand in the order of Refusal, whose value is the index. A missing row would still compile,
// as an empty text with status 0.
constexpr std::array<RefusalText, kRefusalKinds> kRefusalTexts{{
    {"request line too long", 414},
    {"header fields too large", 431},
    {"body too large", 413},
    {"malformed or ambiguous request head", 400},
    {"NUL in the path", 400},
    {"method not allowed", 405},
    {"request head too slow", 408},
    {"body too slow", 408},
    {"idle keep-alive connection closed", 0},
    {"idle connection closed near capacity", 0},
    {"malformed chunked body", 400},
    {"handler did not answer within the response deadline", 503},
}};

}  // namespace

bool RefusalLog::pending() const {
  for (const std::atomic<std::uint64_t>& count : counts_) {
    if (count.load(std::memory_order_relaxed) != 0) return true;
  }
  return false;
}

void RefusalLog::flush_if_due(Diagnostics& diagnostics, std::uint64_t now_ms) {
  std::uint64_t said = said_at_ms_.load(std::memory_order_relaxed);
  // With a last report at 5000, a call at 5900 returns; at 6000 several workers may get past the
  // first test, but the exchange lets one through.
  if (now_ms < said + 1000 || !said_at_ms_.compare_exchange_strong(said, now_ms, std::memory_order_relaxed)) return;
  flush(diagnostics);
}

void RefusalLog::flush(Diagnostics& diagnostics) {
  for (std::size_t i = 0; i < kRefusalKinds; ++i) {
    const std::uint64_t count = counts_[i].exchange(0, std::memory_order_relaxed);
    if (count == 0) continue;
    const RefusalText& text = kRefusalTexts[i];
    if (text.status != 0) {
      diagnostics.say(DiagnosticTier::kServer, "http: {} ({}): {} since the last report", text.what, text.status, count);
    } else {
      diagnostics.say(DiagnosticTier::kServer, "http: {}: {} since the last report", text.what, count);
    }
  }
}

}  // namespace qx9
