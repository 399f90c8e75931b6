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

VcdRecorder::VcdRecorder(const std::string& path, Boards& boards, Diagnostics& diagnostics)
    : diagnostics_(diagnostics), file_(opened(path)), reader_(boards) {
  {
    std::lock_guard lock(reading_);
    reader_.read(*this);
  }
  reader_.follow({kWriteEvery}, [this] {
    std::lock_guard lock(reading_);
    reader_.read(*this);
  });
}

VcdRecorder::~VcdRecorder() {
  reader_.stop();
  std::lock_guard lock(reading_);
  reader_.read(*this);
  tracker_.settle(end_);
  writer_->finish(end_);
}

void VcdRecorder::restart(const MachineMark& mark, std::uint64_t missed) {
  if (missed > 0)
    diagnostics_.say(DiagnosticTier::kServer, "vcd: {} events came faster than the file took them: not written",
                     missed);
  if (!writer_) writer_.emplace(file_, mark.time, BoardSignals{});
  tracker_.restart(mark);
}

}  // namespace qx9
