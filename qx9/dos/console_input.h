// Where a program's console input comes from: the launcher's standard input for
// `qx9 run`, a text for tests. DOS reads it as a redirected standard input: byte
// by byte, no echo, and an end after which nothing more comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qx9 {

class DosCaller;

class ConsoleInput {
 public:
  static std::shared_ptr<ConsoleInput> from_text(std::string text);
  // Reads `fd` (which it does not close) as the bytes come.
  static std::shared_ptr<ConsoleInput> from_descriptor(int fd);

  virtual ~ConsoleInput() = default;

  // The next byte, waiting for it while the caller serves its queued calls;
  // nothing at the end of input. What serve_while_waiting() throws goes through.
  std::optional<std::uint8_t> take(DosCaller& caller);
  // The next byte if one is there without waiting, left to take.
  std::optional<std::uint8_t> peek();
  // Whether a person types it at a terminal, which echoes each line itself and
  // ends it with LF where a keyboard gives CR.
  virtual bool is_terminal() const { return false; }
  // Whether LF ends a line as Enter's CR does: at a terminal, and in input that
  // has had no CR so far (a file with LF line ends), where DOS would never see a
  // line end.
  bool ends_lines_at_lf();

 protected:
  enum class Poll { kByte, kNothingYet, kEnd };
  // One byte into `byte`, waiting at most `wait`.
  virtual Poll poll(std::uint8_t& byte, std::chrono::milliseconds wait) = 0;

 private:
  Poll fill(std::chrono::milliseconds wait);

  std::mutex mutex_;
  std::optional<std::uint8_t> ahead_;
  bool ended_ = false;
  bool had_carriage_return_ = false;
};

}  // namespace qx9
