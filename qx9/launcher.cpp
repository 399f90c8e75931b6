#include "qx9/launcher.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "qx9/board_view/board_view.h"
#include "qx9/gateway/web_server.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/os/controller.h"
#include "qx9/runtime/program_registry.h"

namespace qx9 {
namespace {

const char kUsage[] =
    "usage: qx9 run  [options] PROGRAM [ARGS...]   run one program on a fresh controller\n"
    "       qx9 boot [options] [PROGRAM...]        run web programs (default: all), serve until interrupted\n"
    "options: --listen HOST:PORT (127.0.0.1:8080; port 0 takes a free one)\n"
    "         --tick DURATION (1ms; units us, ms, s; 0 = no delay)\n"
    "         --drive DIR (the shipped drive)\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "1ms", "50us", "2s", "0".
bool parse_duration(const std::string& text, std::chrono::nanoseconds& duration) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 9) return false;
  const long long count = std::stoll(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  if (unit == "us") {
    duration = std::chrono::microseconds(count);
  } else if (unit == "ms") {
    duration = std::chrono::milliseconds(count);
  } else if (unit == "s") {
    duration = std::chrono::seconds(count);
  } else if (unit.empty() && count == 0) {
    duration = std::chrono::nanoseconds(0);
  } else {
    return false;
  }
  return true;
}

bool parse_listen(const std::string& text, LaunchOptions& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string port = text.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long number = std::stoul(port);
  if (number > 65535) return false;
  options.host = text.substr(0, colon);
  if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
    options.host = options.host.substr(1, options.host.size() - 2);
  options.port = static_cast<std::uint16_t>(number);
  return true;
}

void set_option(LaunchOptions& options, const std::string& name, const std::string& value) {
  if (name == "--listen") {
    if (!parse_listen(value, options)) throw UsageError("--listen takes HOST:PORT, not \"" + value + "\"");
  } else if (name == "--tick") {
    if (!parse_duration(value, options.tick))
      throw UsageError("--tick takes a duration such as 1ms, 50us, 2s or 0, not \"" + value + "\"");
  } else if (name == "--drive") {
    if (!std::filesystem::is_directory(value)) throw UsageError("--drive " + value + ": not a directory");
    options.drive = value;
  } else {
    throw UsageError("unknown option " + name);
  }
}

const ProgramEntry& program_named(const std::string& name) {
  const ProgramEntry* entry = find_program(name);
  if (entry == nullptr) throw UsageError("unknown program " + name);
  return *entry;
}

// SIGINT and SIGTERM are blocked in every thread and taken by the main one.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  // Blocks until a signal arrives.
  void wait() const {
    int signal = 0;
    sigwait(&signals_, &signal);
  }
  // Whether a signal arrived within `bound`.
  bool wait_for(std::chrono::milliseconds bound) const {
    const timespec timeout{static_cast<time_t>(bound.count() / 1000), static_cast<long>(bound.count() % 1000) * 1000000};
    return sigtimedwait(&signals_, nullptr, &timeout) > 0;
  }

 private:
  sigset_t signals_;
};

void write_stdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::unique_ptr<WebServer> serve_web(Controller& controller, const LaunchOptions& options) {
  HttpServerOptions http;
  http.host = options.host;
  http.port = options.port;
  auto server = std::make_unique<WebServer>(controller, http);
  std::cerr << "listening on " << server->url() << std::endl;
  return server;
}

std::filesystem::path default_drive() { return QX9_SHIPPED_DRIVE; }

int run(const LaunchOptions& options, const ProgramEntry& program, const std::vector<std::string>& arguments,
        InterruptWatch& interrupts) {
  Controller controller(options.drive, std::make_unique<TickClock>(options.tick));
  const BoardView view(controller.boards(), controller.diagnostics());
  std::unique_ptr<WebServer> server;
  if (program.kind == ProgramKind::kWeb) server = serve_web(controller, options);
  ProgramTask& task = controller.start(program.name, program.main, arguments, write_stdout);
  // The stop is asked for on this thread, so nothing touches the task once it ends.
  while (!task.finished()) {
    if (interrupts.wait_for(std::chrono::milliseconds(100))) task.request_stop();
  }
  return task.join();
}

int boot(const LaunchOptions& options, const std::vector<const ProgramEntry*>& programs,
         InterruptWatch& interrupts) {
  Controller controller(options.drive, std::make_unique<TickClock>(options.tick));
  const BoardView view(controller.boards(), controller.diagnostics());
  const std::unique_ptr<WebServer> server = serve_web(controller, options);
  for (const ProgramEntry* program : programs) controller.start(program->name, program->main, {}, write_stdout);
  interrupts.wait();
  return 0;
}

struct CommandLine {
  std::string command;
  LaunchOptions options;
  std::vector<std::string> words;  // programs, or the program and its arguments
};

CommandLine parse(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw UsageError("no command");
  CommandLine line{arguments[0], {}, {}};
  if (line.command != "run" && line.command != "boot") throw UsageError("unknown command " + line.command);
  line.options.drive = default_drive();
  std::size_t i = 1;
  for (; i < arguments.size() && arguments[i].starts_with("--"); ++i) {
    const std::string& name = arguments[i];
    if (i + 1 == arguments.size()) throw UsageError(name + " takes a value");
    set_option(line.options, name, arguments[++i]);
  }
  line.words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  if (line.command == "run" && line.words.empty()) throw UsageError("run takes a program");
  return line;
}

int launch_parsed(const CommandLine& line) {
  InterruptWatch interrupts;
  if (line.command == "run") {
    const ProgramEntry& program = program_named(line.words[0]);
    return run(line.options, program, {line.words.begin() + 1, line.words.end()}, interrupts);
  }
  std::vector<const ProgramEntry*> programs;
  for (const std::string& name : line.words) {
    const ProgramEntry& program = program_named(name);
    if (program.kind != ProgramKind::kWeb) throw UsageError(name + " is a console program: use qx9 run");
    programs.push_back(&program);
  }
  if (line.words.empty()) {
    for (const ProgramEntry& program : linked_programs()) {
      if (program.kind == ProgramKind::kWeb) programs.push_back(find_program(program.name));
    }
  }
  return boot(line.options, programs, interrupts);
}

int guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& error) {
    std::cerr << "qx9: " << error.what() << " (qx9 --help tells the usage)" << std::endl;
    return kUsageExitValue;
  } catch (const std::exception& error) {
    std::cerr << "qx9: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int launch(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "help")) {
    std::cout << kUsage;
    return 0;
  }
  return guarded([&] { return launch_parsed(parse(arguments)); });
}

int launch_single(const std::string& program, const std::vector<std::string>& arguments) {
  return guarded([&] {
    CommandLine line{"run", {}, {program}};
    line.options.drive = default_drive();
    for (const auto& [variable, option] : {std::pair{"QX9_LISTEN", "--listen"}, std::pair{"QX9_TICK", "--tick"},
                                           std::pair{"QX9_DRIVE", "--drive"}}) {
      const char* value = std::getenv(variable);
      if (value == nullptr) continue;
      try {
        set_option(line.options, option, value);
      } catch (const UsageError& error) {
        throw UsageError(std::string(variable) + ": " + error.what());
      }
    }
    line.words.insert(line.words.end(), arguments.begin(), arguments.end());
    return launch_parsed(line);
  });
}

}  // namespace qx9
