#include "tests/e2e/launcher_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx9::testing {
namespace {

constexpr int kReadTimeoutMs = 20000;

// Reads what is there within the timeout; false at the end of the pipe.
bool read_some(int fd, std::string& into) {
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, kReadTimeoutMs) <= 0) throw std::runtime_error("the launcher said nothing in time");
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string run_capture(const std::vector<std::string>& command) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  while (read_some(out[0], text)) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

}  // namespace

LauncherProcess::LauncherProcess(std::vector<std::string> arguments, bool serves) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv{const_cast<char*>(QX9_LAUNCHER)};
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(QX9_LAUNCHER, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  if (!serves) return;
  const std::string line = read_stderr_line();
  const std::string prefix = "listening on ";
  if (!line.starts_with(prefix)) throw std::runtime_error("the launcher said \"" + line + "\"");
  url_ = line.substr(prefix.size());
}

LauncherProcess::~LauncherProcess() {
  if (exit_value_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdout_fd_, stderr_fd_}) {
    if (fd >= 0) close(fd);
  }
}

std::string LauncherProcess::read_stderr_line() {
  std::size_t newline;
  while ((newline = stderr_text_.find('\n')) == std::string::npos) {
    if (!read_some(stderr_fd_, stderr_text_)) break;
  }
  const std::string line = stderr_text_.substr(0, newline);
  stderr_text_.erase(0, newline == std::string::npos ? newline : newline + 1);
  return line;
}

std::string LauncherProcess::host() const {
  const std::string scheme = "http://";
  return url_.substr(scheme.size(), url_.size() - scheme.size() - 1);
}

void LauncherProcess::interrupt() const { kill(pid_, SIGINT); }

int LauncherProcess::wait() {
  if (exit_value_ >= 0) return exit_value_;
  console();
  while (read_some(stderr_fd_, stderr_text_)) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_value_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_value_;
}

std::string LauncherProcess::console(const std::string& until) {
  while (until.empty() || stdout_text_.find(until) == std::string::npos) {
    if (!read_some(stdout_fd_, stdout_text_)) break;
  }
  return stdout_text_;
}

HttpReply http_request(const std::string& url, const std::string* post_body) {
  char body_file[] = "/tmp/qx9-e2e-XXXXXX";
  const int fd = mkstemp(body_file);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  std::vector<std::string> command{"curl", "-s", "--max-time", "10", "-o", body_file, "-w",
                                   "%{http_code} %{content_type}"};
  if (post_body != nullptr) {
    command.push_back("--data-binary");
    command.push_back(*post_body);
  }
  command.push_back(url);
  const std::string written = run_capture(command);
  HttpReply reply;
  std::istringstream(written) >> reply.status;
  const std::size_t blank = written.find(' ');
  if (blank != std::string::npos) reply.content_type = written.substr(blank + 1);
  reply.body = file_bytes(body_file);
  unlink(body_file);
  return reply;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qx9::testing
