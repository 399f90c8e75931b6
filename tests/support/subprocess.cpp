/*
 * Forks and executes a command with its stdout and stderr on pipes, then gathers both through
 * poll() until a condition holds or both have ended. A descriptor of -1 marks an ended pipe, and
 * an exit value of -1 a child not yet reaped, which tells the destructor whether to kill and reap
 * it.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace qx9::testing {

Subprocess::Subprocess(const std::vector<std::string>& command, const std::string& input_file) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  const int input = input_file.empty() ? -1 : open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (!input_file.empty() && input < 0) throw std::runtime_error("cannot open " + input_file);
  pid_ = fork();
  if (pid_ == 0) {
    if (input >= 0) dup2(input, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp() fails. _exit() skips the exit handlers and stdio buffers that
    // fork() copied from the parent.
    _exit(127);
  }
  if (input >= 0) close(input);
  // While the parent held a write end, its reads would never see end of file.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Subprocess::~Subprocess() {
  if (exit_value_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void Subprocess::read_until(const std::function<bool()>& done) {
  while (!done() && (out_fd_ >= 0 || err_fd_ >= 0)) {
    // poll() ignores an entry with a negative descriptor, so an ended pipe drops out.
    pollfd waiting[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(waiting, 2, kReadBoundMs) <= 0) throw std::runtime_error("the child said nothing in time");
    for (int i = 0; i < 2; ++i) {
      if (waiting[i].revents == 0) continue;
      int& fd = i == 0 ? out_fd_ : err_fd_;
      char buffer[4096];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
}

void Subprocess::signal(int number) const { kill(pid_, number); }

int Subprocess::wait() {
  if (exit_value_ >= 0) return exit_value_;
  read_until([] { return false; });
  int status = 0;
  waitpid(pid_, &status, 0);
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  exit_value_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_value_;
}

std::string output_of(const std::vector<std::string>& command) {
  Subprocess child(command);
  child.wait();
  return child.out();
}

}  // namespace qx9::testing
