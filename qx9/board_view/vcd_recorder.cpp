/*
 * Records board signals to a file. Each read passes events from reader_ through tracker_ to
 * writer_, which formats them into pending_, and write_out() moves that text to the file. The
 * constructor's thread does the first read, which creates the writer, before the reader's thread
 * starts; reading_ guards each pass.
 */
#include "qx9/board_view/vcd_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qx9 {
namespace {

int opened(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write the VCD file " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

VcdRecorder::VcdRecorder(const std::string& path, Boards& boards, Diagnostics& diagnostics)
    : path_(path), diagnostics_(diagnostics), fd_(opened(path)), reader_(boards) {
  {
    std::lock_guard lock(reading_);
    read_and_write();
  }
  reader_.follow({kWriteEvery}, [this] {
    std::lock_guard lock(reading_);
    read_and_write();
  });
}

VcdRecorder::~VcdRecorder() {
  // Must come before the lock: the thread's last work takes reading_, so joining it while holding
  // the lock would deadlock.
  reader_.stop();
  std::lock_guard lock(reading_);
  reader_.read(*this);
  writer_->finish(signal_time(end_));
  write_out();
  ::close(fd_);
}

void VcdRecorder::read_and_write() {
  reader_.read(*this);
  write_out();
}

// What the writer has given is whole records: all of it in one write.
void VcdRecorder::write_out() {
  std::string bytes = std::move(pending_).str();
  pending_.str({});
  // A write may take only part of the bytes, so the loop goes on from there. After a failure
  // pending_ is still emptied above and does not grow.
  for (std::size_t written = 0; written < bytes.size() && !failed_;) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      diagnostics_.say(DiagnosticTier::kServer, "vcd: cannot write {}: {}; nothing more is written", path_,
                       std::strerror(errno));
      failed_ = true;
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
}

void VcdRecorder::restart(const MachineMark& mark, std::uint64_t missed) {
  if (missed > 0)
    diagnostics_.say(DiagnosticTier::kServer, "vcd: {} events came faster than the file took them: not written",
                     missed);
  // The tracker's callback writes through writer_, so it must exist first. Later restarts keep it:
  // one header per file.
  if (!writer_) writer_.emplace(pending_, signal_time(mark.time), BoardSignals{});
  tracker_.restart(mark);
}

}  // namespace qx9
