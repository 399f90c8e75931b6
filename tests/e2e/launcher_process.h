// The launcher as a user starts it: build/bin/qx9 in a child process, its
// console on a pipe, its web server on a free loopback port, and curl as client.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx9::testing {

class LauncherProcess {
 public:
  // Starts `qx9 ARGS...` and, when it serves, waits for its listening line.
  explicit LauncherProcess(std::vector<std::string> arguments, bool serves = true);
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  // "http://127.0.0.1:PORT/"
  const std::string& url() const { return url_; }
  std::string host() const;  // "127.0.0.1:PORT"
  // Sends SIGINT, as Ctrl-C does.
  void interrupt() const;
  // Waits for the end; the exit value (128 + signal when killed).
  int wait();
  // What the program wrote so far, reading until `until` shows up (or the end).
  std::string console(const std::string& until = "");
  std::string diagnostics() const { return stderr_text_; }

 private:
  std::string read_stderr_line();
  pid_t pid_ = -1;
  int stdout_fd_ = -1, stderr_fd_ = -1;
  std::string url_, stdout_text_, stderr_text_;
  int exit_value_ = -1;
};

struct HttpReply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One request with curl: GET, or POST when `post_body` is given.
HttpReply http_request(const std::string& url, const std::string* post_body = nullptr);

// The whole file, as bytes.
std::string file_bytes(const std::string& path);

}  // namespace qx9::testing
