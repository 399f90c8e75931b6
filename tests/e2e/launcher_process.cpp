/*
 * Starts the launcher in a child process and talks to it as a user would, through its pipes and
 * with curl. The constructor blocks until the listening line is complete and takes the address
 * from it; what stderr holds is split there into the text before and the diagnostics after.
 * Requests then go to that address, each in a curl process of its own.
 */
#include "tests/e2e/launcher_process.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx9::testing {

// Many launchers run at once: none takes the board view's fixed address.
std::vector<std::string> serving_run(const std::string& program, const std::string& tick) {
  // Port 0 lets the system pick a free port, which is why the address has to be read back from the
  // listening line.
  return {"run", "--tick", tick, "--listen", "127.0.0.1:0", "--board", "off", program};
}

std::vector<std::string> serving_boot(const std::vector<std::string>& programs, const std::string& tick) {
  std::vector<std::string> arguments{"boot", "--tick", tick, "--listen", "127.0.0.1:0", "--board", "off"};
  arguments.insert(arguments.end(), programs.begin(), programs.end());
  return arguments;
}

namespace {

std::vector<std::string> launcher_command(const std::string& launcher, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{launcher};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace

LauncherProcess::LauncherProcess(const std::vector<std::string>& arguments, bool serves, const std::string& input_file,
                                 const std::string& launcher)
    : child_(launcher_command(launcher, arguments), input_file) {
  // Without a server url_ stays empty and said_from_ stays 0, so diagnostics() returns stderr from
  // its first byte.
  if (!serves) return;
  // Lines before it say what else listens: a debugger's stub.
  const std::string prefix = "listening on ";
  // Finds the prefix only at the start of a line; a match after a newline is moved one on, past
  // that newline.
  const auto listening = [this, &prefix] {
    const std::string& said = child_.err();
    const std::size_t start = said.starts_with(prefix) ? 0 : said.find("\n" + prefix);
    return start == std::string::npos ? start : start + (start == 0 ? 0 : 1);
  };
  // A pipe can deliver half a line, so the newline is awaited too; otherwise the port could be cut
  // short.
  child_.read_until([&] {
    const std::size_t start = listening();
    return start != std::string::npos && child_.err().find('\n', start) != std::string::npos;
  });
  const std::string& said = child_.err();
  const std::size_t start = listening();
  // Reading also stops when the child ends, so a launcher that refused to start is reported here
  // with its own words.
  if (start == std::string::npos) throw std::runtime_error("the launcher said \"" + said + "\"");
  const std::string line = said.substr(start, said.find('\n', start) - start);
  before_ = said.substr(0, start);
  url_ = line.substr(prefix.size());
  said_from_ = start + line.size() + 1;
}

std::string LauncherProcess::host() const {
  const std::string scheme = "http://";
  return url_.substr(scheme.size(), url_.size() - scheme.size() - 1);
}

std::uint16_t LauncherProcess::port() const {
  const std::string address = host();
  return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
}

std::string LauncherProcess::console(const std::string& until) {
  // An empty `until` never matches, so the call then reads to the end of the output.
  child_.read_until([&] { return !until.empty() && child_.out().find(until) != std::string::npos; });
  return child_.out();
}

std::string LauncherProcess::console(std::size_t at_least) {
  child_.read_until([&] { return child_.out().size() >= at_least; });
  return child_.out();
}

std::string LauncherProcess::diagnostics() const { return child_.err().substr(said_from_); }

std::string LauncherProcess::diagnostics(const std::string& until) {
  // The search starts after the listening line, so a match in the earlier text does not count.
  child_.read_until([&] { return child_.err().find(until, said_from_) != std::string::npos; });
  return diagnostics();
}

HttpReply http_request(const std::string& url, const std::string* post_body, const std::vector<std::string>& headers) {
  std::string body_file = (std::filesystem::temp_directory_path() / "qx9-e2e-XXXXXX").string();
  // mkstemp writes the real name over the X's in place. Only the name is needed, as curl opens the
  // file itself.
  const int fd = mkstemp(body_file.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  // Gone however this ends, curl's failure included.
  const struct Removed {
    const std::string& path;
    ~Removed() { unlink(path.c_str()); }
  } removed{body_file};
  // The body goes to the file so that curl's stdout holds just the status and type, such as "200
  // text/html".
  std::vector<std::string> command{"curl", "-s", "--max-time", "10", "-o", body_file, "-w",
                                   "%{http_code} %{content_type}"};
  for (const std::string& header : headers) {
    command.push_back("-H");
    command.push_back(header);
  }
  // A null pointer means GET, while an empty string still makes a POST.
  if (post_body != nullptr) {
    command.push_back("--data-binary");
    command.push_back(*post_body);
  }
  command.push_back(url);
  const std::string written = output_of(command);
  HttpReply reply;
  std::istringstream(written) >> reply.status;
  const std::size_t blank = written.find(' ');
  if (blank != std::string::npos) reply.content_type = written.substr(blank + 1);
  reply.body = file_bytes(body_file);
  return reply;
}

HttpReply http_request_once_installed(const std::string& url, const std::string* post_body) {
  // When the time is up the last 404 is returned, so the caller's status check fails instead of
  // the test hanging.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(Subprocess::kReadBoundMs);
  HttpReply reply = http_request(url, post_body);
  while (reply.status == 404 && std::chrono::steady_clock::now() < bound) reply = http_request(url, post_body);
  return reply;
}

std::string console_lines_of(const std::string& console, const std::string& program) {
  const std::string prefix = program + " | ";
  std::string own;
  for (std::size_t at = 0; at < console.size();) {
    std::size_t end = console.find('\n', at);
    // The newline stays with its line, and a last line without one runs to the end of the text.
    end = end == std::string::npos ? console.size() : end + 1;
    const std::string_view line(console.data() + at, end - at);
    if (line.starts_with(prefix)) own += line.substr(prefix.size());
    at = end;
  }
  return own;
}

std::string file_bytes(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qx9::testing
