/*
 * Hands a program its console input byte by byte, from a string or a file descriptor, with one
 * byte of look-ahead. Both peek() and take() go through fill(), which asks the source only when no
 * byte is held and the end has not been met. take() waits in short slices and gives up the mutex
 * between them, so the caller can serve its queued calls while no input comes.
 */
#include "qx9/dos/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qx9/dos/dos_caller.h"

namespace qx9 {
namespace {

// How long a wait for input lasts before the program looks at its calls and its stop.
constexpr std::chrono::milliseconds kWaitSlice{20};

class TextInput : public ConsoleInput {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}

 protected:
  Poll poll(std::uint8_t& byte, std::chrono::milliseconds) override {
    if (next_ == text_.size()) return Poll::kEnd;
    byte = static_cast<std::uint8_t>(text_[next_++]);
    return Poll::kByte;
  }

 private:
  std::string text_;
  std::size_t next_ = 0;
};

class DescriptorInput : public ConsoleInput {
 public:
  explicit DescriptorInput(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

  bool is_terminal() const override { return terminal_; }

 protected:
  Poll poll(std::uint8_t& byte, std::chrono::milliseconds wait) override {
    pollfd ready{fd_, POLLIN, 0};
    const int got = ::poll(&ready, 1, static_cast<int>(wait.count()));
    // An interrupted wait counts as nothing yet, because fill() remembers an end for good and
    // would not ask the descriptor again.
    if (got == 0 || (got < 0 && errno == EINTR)) return Poll::kNothingYet;
    if (got < 0) return Poll::kEnd;
    for (;;) {
      const ssize_t read = ::read(fd_, &byte, 1);
      if (read == 1) return Poll::kByte;
      if (read < 0 && errno == EINTR) continue;
      if (read < 0 && errno == EAGAIN) return Poll::kNothingYet;
      return Poll::kEnd;
    }
  }

 private:
  int fd_;
  bool terminal_;
};

}  // namespace

std::shared_ptr<ConsoleInput> ConsoleInput::from_text(std::string text) {
  return std::make_shared<TextInput>(std::move(text));
}

std::shared_ptr<ConsoleInput> ConsoleInput::from_descriptor(int fd) { return std::make_shared<DescriptorInput>(fd); }

ConsoleInput::Poll ConsoleInput::fill(std::chrono::milliseconds wait) {
  if (ahead_) return Poll::kByte;
  if (ended_) return Poll::kEnd;
  std::uint8_t byte = 0;
  const Poll got = poll(byte, wait);
  // The byte stays here until take() moves it out, so repeated peeks see the same one.
  if (got == Poll::kByte) ahead_ = byte;
  if (got == Poll::kByte && byte == '\r') had_carriage_return_ = true;
  if (got == Poll::kEnd) ended_ = true;
  return got;
}

std::optional<std::uint8_t> ConsoleInput::take(DosCaller& caller) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      const Poll got = fill(kWaitSlice);
      if (got == Poll::kEnd) return std::nullopt;
      if (got == Poll::kByte) return std::exchange(ahead_, std::nullopt);
    }
    caller.serve_while_waiting();
  }
}

bool ConsoleInput::ends_lines_at_lf() {
  if (is_terminal()) return true;
  std::lock_guard lock(mutex_);
  return !had_carriage_return_;
}

std::optional<std::uint8_t> ConsoleInput::peek() {
  std::lock_guard lock(mutex_);
  // The result can be ignored: ahead_ stays empty both when nothing has come and at the end.
  fill(std::chrono::milliseconds(0));
  return ahead_;
}

}  // namespace qx9
