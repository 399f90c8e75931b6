// A child process for tests, its stdout and stderr read together, so that
// neither pipe fills up and stalls it while the test waits on the other.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qx9::testing {

class Subprocess {
 public:
  // Every wait for output gives up after this long, so a test that goes wrong
  // fails instead of hanging.
  static constexpr int kReadBoundMs = 20000;

  // command[0] is a path, or a name found on PATH. Its stdin is `input_file`, or
  // the test's own when that is empty.
  explicit Subprocess(const std::vector<std::string>& command, const std::string& input_file = {});
  // Kills it if it still runs.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Reads both pipes until `done()` holds or both have ended; throws
  // std::runtime_error when nothing comes within the read bound.
  void read_until(const std::function<bool()>& done);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  void signal(int number) const;
  // Reads to the end, then the exit value (128 + the signal when killed).
  int wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  int exit_value_ = -1;
};

// Runs the command to its end: its stdout.
std::string output_of(const std::vector<std::string>& command);

}  // namespace qx9::testing
