// The launcher as a user starts it: build/bin/qx9 in a child process, its
// console and diagnostics on pipes, its web server on a free loopback port, and
// curl as client.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace qx9::testing {

// `qx9 run` of one program, serving on a free port, with the tick given.
std::vector<std::string> serving_run(const std::string& program, const std::string& tick = "1ms");
// `qx9 boot` of the programs, serving on a free port.
std::vector<std::string> serving_boot(const std::vector<std::string>& programs, const std::string& tick = "1ms");

class LauncherProcess {
 public:
  // Starts `qx9 ARGS...` (its stdin `input_file`, when given; another build of the
  // launcher, when named) and, when it serves, waits for its listening line.
  explicit LauncherProcess(const std::vector<std::string>& arguments, bool serves = true,
                           const std::string& input_file = {}, const std::string& launcher = QX9_LAUNCHER);

  // "http://127.0.0.1:PORT/"
  const std::string& url() const { return url_; }
  std::string host() const;  // "127.0.0.1:PORT"
  std::uint16_t port() const;
  // Sends SIGINT, as Ctrl-C does.
  void interrupt() const { child_.signal(SIGINT); }
  void signal(int number) const { child_.signal(number); }
  // Waits for the end; the exit value (128 + signal when killed).
  int wait() { return child_.wait(); }
  // What the program wrote so far, reading until `until` shows up (or the end).
  std::string console(const std::string& until = "");
  // The same, reading until it holds at least that many bytes.
  std::string console(std::size_t at_least);
  // What the simulator said on stderr so far, after the listening line.
  std::string diagnostics() const;
  // The same, reading until `until` shows up there (or the end).
  std::string diagnostics(const std::string& until);
  // What it said before the listening line.
  const std::string& said_before() const { return before_; }

 private:
  Subprocess child_;
  std::string url_;
  std::string before_;
  std::size_t said_from_ = 0;
};

struct HttpReply {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One request with curl: GET, or POST when `post_body` is given, with these
// header lines ("Content-Type: application/json") besides curl's own.
HttpReply http_request(const std::string& url, const std::string* post_body = nullptr,
                       const std::vector<std::string>& headers = {});

// The same, asked again while it answers 404: a program installs its entry after
// its start lines, which may come after the launcher's listening line.
HttpReply http_request_once_installed(const std::string& url, const std::string* post_body = nullptr);

// One program's lines in the console of several (each "NAME | " and the line),
// without their prefix, as the program wrote them.
std::string console_lines_of(const std::string& console, const std::string& program);

// The whole file, as bytes.
std::string file_bytes(const std::string& path);

}  // namespace qx9::testing
