// The slow-client deadlines (http_server.h lists them), looked at by the
// worker's sweep. A call's deadline is not among them: the deadline watch keeps
// that one to the millisecond.
#include <algorithm>

#include "qx9/http/connection.h"
#include "qx9/http/worker.h"

namespace qx9 {
namespace {

std::uint64_t ms(std::chrono::milliseconds duration) { return static_cast<std::uint64_t>(duration.count()); }

}  // namespace

// Age runs from the start of the current phase, so every phase is timed alone. Memory pressure or
// the like, passed as pressured, tightens only the wait for a head.
void Connection::sweep(std::uint64_t now_ms, bool pressured) {
  const HttpServerOptions& options = core_.options;
  // A phase begun after now_ms was read counts as age 0; the unsigned subtraction would wrap to a
  // huge age.
  const std::uint64_t age = now_ms > phase_at_ ? now_ms - phase_at_ : 0;
  switch (phase_) {
    case Phase::kHead:
      if (!begun_) {
        if (worker_.stopping()) {
          close();
        } else if (pressured && after_answer_) {
          // A connection still waiting for its first request is spared and keeps its head
          // deadline.
          core_.refusals.count(Refusal::kIdleClosedUnderPressure);
          close();
        } else if (age >= ms(after_answer_ ? options.idle_deadline : options.head_deadline)) {
          core_.refusals.count(Refusal::kIdleClosed);
          close();
        }
      } else {
        const std::uint64_t limit = pressured ? std::min(ms(options.head_deadline), ms(options.pressured_head_deadline))
                                              : ms(options.head_deadline);
        if (age >= limit) refuse(408, Refusal::kHeadTooSlow);
      }
      return;
    case Phase::kBody: {
      const std::uint64_t grace = ms(options.body_grace);
      if (age <= grace) return;
      // With a grace of 5000 ms and 100 bytes per second, a body 15000 ms old owes 10000 * 100 /
      // 1000 = 1000 bytes.
      const std::uint64_t owed = (age - grace) * options.min_body_bytes_per_second / 1000;
      // A chunked body counts what is decoded plus input not yet parsed; otherwise everything
      // after the head counts.
      const std::size_t received = verdict_.framing == BodyFraming::kChunked
                                       ? chunked_body_.size() + (size_ - parsed_)
                                       : size_ - verdict_.head_bytes;
      if (received < owed) refuse(408, Refusal::kBodyTooSlow);
      return;
    }
    case Phase::kAnswering:
      if (age >= ms(options.answer_deadline)) close();
      return;
    case Phase::kRefusing:
    case Phase::kLingering:
      if (age >= ms(options.linger)) close();
      return;
    case Phase::kDeferred:
    case Phase::kStreaming:
    case Phase::kClosed:
      return;
  }
}

}  // namespace qx9
