/*
 * Carries the boards' changes from the threads that make them to a VCD file. The observer
 * callbacks only queue; write_inputs(), on its own thread, feeds each batch to the tracker, whose
 * samples go to the writer. Once that thread runs, it alone uses tracker and writer until the
 * destructor has joined it.
 */
#include "qx9/board_view/vcd_recorder.h"

#include <stdexcept>

namespace qx9 {
namespace {

std::ofstream opened(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write the VCD file " + path);
  return file;
}

}  // namespace

VcdRecorder::VcdRecorder(const std::string& path, Boards& boards, const PortBus& bus, Diagnostics& diagnostics)
    : boards_(boards), bus_(bus), diagnostics_(diagnostics), file_(opened(path)), writer_(file_, bus.now(), {}) {
  // Started when all the members it uses exist, and before observe(), which reports each board's
  // present state at once.
  thread_ = std::thread([this] { write_inputs(); });
  boards_.observe(*this);
}

VcdRecorder::~VcdRecorder() {
  // Forgetting first means nothing is queued after the close; joining must precede the last use of
  // tracker and writer here.
  boards_.forget(*this);
  queue_.close();
  thread_.join();
  tracker_.settle(bus_.now());
  writer_.finish(bus_.now());
}

void VcdRecorder::changed(const BoardChange& change) {
  if (const auto* latches = std::get_if<LatchesState>(&change.state)) {
    queue_.put(std::pair{change.time, *latches});
  } else if (const auto* evk7 = std::get_if<Evk7State>(&change.state)) {
    queue_.put(std::pair{change.time, *evk7});
  }
}

void VcdRecorder::lcd_cycle(const LcdBusCycle& cycle) { queue_.put(cycle); }

void VcdRecorder::write_inputs() {
  for (;;) {
    const auto taken = queue_.take_at(std::chrono::steady_clock::now() + kWriteEvery);
    if (taken.dropped > 0)
      diagnostics_.say(DiagnosticTier::kServer, "vcd: {} changes came faster than the file took them: not written",
                       taken.dropped);
    for (const Input& input : taken.items) {
      if (const auto* cycle = std::get_if<LcdBusCycle>(&input)) {
        tracker_.lcd_cycle(*cycle);
      } else if (const auto* latches = std::get_if<std::pair<BusTime, LatchesState>>(&input)) {
        tracker_.changed({latches->first, latches->second});
      } else {
        const auto& evk7 = std::get<std::pair<BusTime, Evk7State>>(input);
        tracker_.changed({evk7.first, evk7.second});
      }
    }
    // Tested after the loop, so the batch that came with the close is still written.
    if (taken.closed) return;
  }
}

}  // namespace qx9
