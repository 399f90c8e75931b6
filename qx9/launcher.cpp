#include "qx9/launcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "qx9/board_view/board_lines.h"
#include "qx9/board_view/board_view.h"
#include "qx9/board_view/vcd_recorder.h"
#include "qx9/command_line.h"
#include "qx9/cpu/dos_image.h"
#include "qx9/cpu/dos_program_file.h"
#include "qx9/dos/dos_call_lines.h"
#include "qx9/gateway/web_server.h"
#include "qx9/http/deadline_watch.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/os/controller.h"
#include "qx9/os/kept_until_exit.h"
#include "qx9/process_limits.h"
#include "qx9/program_consoles.h"
#include "qx9/runtime/program_registry.h"
#include "qx9/scenario/scenario_suite.h"
#include "qx9/scenario_files.h"

namespace qx9 {
namespace {

// SIGINT and SIGTERM are blocked in every thread (so it is made first) and taken
// by one thread of the watch's own, which asks its stop source to stop.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    taker_ = std::thread([this] {
      int signal = 0;
      sigwait(&signals_, &signal);
      if (!closing_) interrupted_.request_stop();
    });
  }
  ~InterruptWatch() {
    closing_ = true;
    pthread_kill(taker_.native_handle(), SIGTERM);  // the taker's own: it ends
    taker_.join();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  std::stop_token token() const { return interrupted_.get_token(); }
  // Blocks until a signal arrives.
  void wait() const {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, token(), [] { return false; });
  }

 private:
  sigset_t signals_;
  std::stop_source interrupted_;
  std::atomic<bool> closing_{false};
  std::thread taker_;
};

void write_stdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// A program linked in, or a 16-bit executable from the host's files, read before
// anything starts. Whether such a file serves pages cannot be told: it may.
struct Launchable {
  const ProgramEntry* linked = nullptr;
  std::unique_ptr<CpuExecutable> file;

  bool serves() const { return linked == nullptr || linked->kind == ProgramKind::kWeb; }
  std::string name() const { return linked != nullptr ? linked->name : file->name(); }
  ProgramTask& start(Controller& controller, const std::vector<std::string>& arguments, ConsoleSink console) {
    if (linked != nullptr) return controller.start(linked->name, linked->main, arguments, std::move(console));
    return controller.start(std::move(file), arguments, std::move(console));
  }
};

Launchable program_named(const std::string& name) {
  if (names_dos_program(name)) {
    // A file that is no executable is no usage error: read_dos_program names it.
    return {nullptr, read_dos_program(name)};
  }
  const ProgramEntry* entry = find_program(name);
  if (entry == nullptr) throw UsageError("unknown program " + name);
  return {entry, nullptr};
}

// The debugger's stubs the options ask for, each on its 16-bit program; a stub for a
// program that is not one, or not among those started, is a usage error.
void attach_debuggers(const LaunchOptions& options, const std::vector<std::string>& words,
                      std::vector<Launchable*> programs) {
  for (const LaunchOptions::Gdb& gdb : options.gdb) {
    // The program as its word names it, or by its file's name.
    const std::string& word = gdb.program.empty() ? words.front() : gdb.program;
    const auto named = std::find_if(words.begin(), words.end(), [&](const std::string& given) {
      return given == word || std::filesystem::path(given).filename() == word;
    });
    if (named == words.end()) throw UsageError("--gdb names " + word + ", which is not started");
    Launchable& program = *programs[static_cast<std::size_t>(named - words.begin())];
    if (program.file == nullptr) throw UsageError("--gdb debugs a 16-bit program (.COM or .EXE), not " + word);
    auto link = std::make_unique<GdbLink>(gdb.host, gdb.port);
    std::cerr << "gdb stub for " << program.name() << " on " << link->address() << std::endl;
    // Stopped time is not the program's: its calls' deadlines, and those of the
    // requests they serve, stand still while gdb holds it.
    program.file->debug_with(std::move(link), [](const ProgramTask* task, bool held) {
      if (held) {
        DeadlineWatch::shared().hold(task);
      } else {
        DeadlineWatch::shared().resume(task);
      }
    });
  }
}

std::unique_ptr<WebServer> serve_web(Controller& controller, const LaunchOptions& options) {
  HttpServerOptions http;
  http.host = options.host;
  http.port = options.port;
  http.response_deadline = options.deadline;
  auto server = std::make_unique<WebServer>(controller, http);
  std::cerr << "listening on " << server->url() << std::endl;
  return server;
}

// Nothing when the options turn it off, or leave it to a web server that does not run.
std::unique_ptr<BoardView> serve_board(Controller& controller, const LaunchOptions& options, bool serves_web) {
  if (options.board == LaunchOptions::Board::kOff) return nullptr;
  if (options.board == LaunchOptions::Board::kWithWebServer && !serves_web) return nullptr;
  HttpServerOptions http;
  http.host = options.board_host;
  http.port = options.board_port;
  BoardViewLimits limits;
  if (options.board_clients) limits.max_streams = *options.board_clients;
  auto view = std::make_unique<BoardView>(controller, http, limits, options.board_names);
  std::cerr << "board view on " << view->url() << std::endl;
  return view;
}

std::unique_ptr<VcdRecorder> record_signals(Controller& controller, const LaunchOptions& options) {
  if (options.vcd.empty()) return nullptr;
  return std::make_unique<VcdRecorder>(options.vcd.string(), controller.boards(), controller.diagnostics());
}

std::unique_ptr<DosCallLines> trace_dos_calls(Controller& controller, const LaunchOptions& options) {
  if (!options.trace_dos) return nullptr;
  return std::make_unique<DosCallLines>(controller.dos().call_log(), controller.diagnostics());
}

ProgramConsoles::Copy copy_to(BoardView* view) {
  if (view == nullptr) return {};
  return [view](std::size_t program, std::string_view bytes) { view->console_written(program, bytes); };
}

// How long requests in flight may take to finish once the launcher is told to stop,
// and how long the programs may then take to end: within two seconds in all, even
// when a call never returns.
constexpr std::chrono::milliseconds kStopGrace{1000};
constexpr std::chrono::milliseconds kEndGrace{400};
// The board view's streams then get the programs' ends, and what a client has not
// taken by this is cut off: the two seconds hold with the view too.
constexpr std::chrono::milliseconds kViewGrace{100};

// What one command runs on, destroyed in the reverse order of its making.
struct Session {
  std::unique_ptr<Controller> controller;
  std::unique_ptr<BoardLines> lines;
  std::unique_ptr<DosCallLines> calls;
  std::unique_ptr<VcdRecorder> vcd;
  std::unique_ptr<WebServer> server;
  std::unique_ptr<BoardView> view;
  std::unique_ptr<ProgramConsoles> consoles;

  // Once the server has stopped: stops the programs, and after their ends (or the
  // grace) the board view, so its page shows them. A program that does not end is
  // said with what holds it, and what it may still use is left to the process's
  // end; the VCD is completed all the same, and the calls made so far are said.
  void stop_programs() {
    const std::vector<ProgramTask*> running = controller->stop_all_by(std::chrono::steady_clock::now() + kEndGrace);
    for (ProgramTask* task : running)
      std::cerr << "qx9: " << task->name() << " did not end: " << task->busy_with() << " still runs" << std::endl;
    if (view) view->stop(kViewGrace);
    if (running.empty()) return;
    std::fflush(stdout);
    vcd.reset();
    calls.reset();
    keep_until_exit(std::make_unique<Session>(std::move(*this)));
  }
};

std::filesystem::path default_drive() { return QX9_SHIPPED_DRIVE; }

std::unique_ptr<Controller> fresh_controller(const LaunchOptions& options) {
  auto controller = std::make_unique<Controller>(options.drive, std::make_unique<TickClock>(options.tick));
  if (options.drive_size) controller->dos().drive().set_size(*options.drive_size);
  controller->diagnostics().enable(DiagnosticTier::kTrace, options.trace);
  return controller;
}

Session fresh_session(const LaunchOptions& options, bool serves_web, bool prefixed) {
  Session session;
  session.controller = fresh_controller(options);
  Controller& controller = *session.controller;
  session.lines = std::make_unique<BoardLines>(controller.boards(), controller.diagnostics());
  session.calls = trace_dos_calls(controller, options);
  session.vcd = record_signals(controller, options);
  if (serves_web) session.server = serve_web(controller, options);
  session.view = serve_board(controller, options, serves_web);
  session.consoles = std::make_unique<ProgramConsoles>(prefixed, write_stdout, copy_to(session.view.get()));
  return session;
}

int run(const LaunchOptions& options, Launchable& program, const std::vector<std::string>& arguments,
        const InterruptWatch& interrupts) {
  Session session = fresh_session(options, program.serves(), false);
  session.controller->dos().set_console_input(ConsoleInput::from_descriptor(STDIN_FILENO));
  ProgramTask& task = program.start(*session.controller, arguments, session.consoles->console(program.name()));
  if (!task.await_end(interrupts.token()) && session.server) session.server->stop(kStopGrace);
  session.stop_programs();
  return task.finished() ? task.exit_value() : ProgramTask::kStoppedExitValue;
}

int boot(const LaunchOptions& options, std::vector<Launchable>& programs, const InterruptWatch& interrupts) {
  Session session = fresh_session(options, true, programs.size() > 1);
  for (Launchable& program : programs)
    program.start(*session.controller, {}, session.consoles->console(program.name()));
  interrupts.wait();
  session.server->stop(kStopGrace);
  // The programs write to the consoles and the board view until they have ended,
  // and the view's last frame shows their ends.
  session.stop_programs();
  return 0;
}

// A scenario's programs are found as `qx9 run` finds them, each started afresh.
scenario::ProgramLookup scenario_programs() {
  return [](const std::string& what) -> scenario::ProgramStarter {
    try {
      program_named(what);
    } catch (const UsageError& error) {
      throw std::invalid_argument(error.what());
    } catch (const BadExecutable& bad) {
      throw std::invalid_argument(bad.what());
    }
    return [what](Controller& controller, const std::vector<std::string>& arguments, ConsoleSink console) -> ProgramTask& {
      return program_named(what).start(controller, arguments, std::move(console));
    };
  };
}

int test(const CommandLine& line, const InterruptWatch& interrupts) {
  scenario::SuiteOptions options;
  options.files = scenario_files(line.words, line.shard);
  if (!line.junit.empty()) options.junit = line.junit;
  options.show_bodies = line.show_bodies;
  options.shipped_drive = line.options.drive;
  options.interrupt = interrupts.token();
  return scenario::run_suite(options, scenario_programs(), std::cout, std::cerr);
}

int launch_parsed(const CommandLine& line) {
  prepare_process_for_serving();
  const InterruptWatch interrupts;
  if (line.command == CommandLine::Command::kTest) return test(line, interrupts);
  if (line.command == CommandLine::Command::kRun) {
    Launchable program = program_named(line.words[0]);
    attach_debuggers(line.options, {line.words[0]}, {&program});
    return run(line.options, program, {line.words.begin() + 1, line.words.end()}, interrupts);
  }
  std::vector<Launchable> programs;
  for (const std::string& name : line.words) {
    Launchable program = program_named(name);
    if (!program.serves()) throw UsageError(name + " is a console program: use qx9 run");
    programs.push_back(std::move(program));
  }
  std::vector<Launchable*> named;
  for (Launchable& program : programs) named.push_back(&program);
  attach_debuggers(line.options, line.words, named);
  if (line.words.empty()) {
    for (const ProgramEntry& program : linked_programs()) {
      if (program.kind == ProgramKind::kWeb) programs.push_back({find_program(program.name), nullptr});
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
  return guarded([&] {
    const std::optional<CommandLine> line = parse_command_line(arguments, default_drive());
    return line ? launch_parsed(*line) : 0;
  });
}

int launch_single(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> line{"run", program};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return launch(line);
}

}  // namespace qx9
